/*
 * Turns the oldest error OpenSSL queued into text of at most 255 characters, then empties the
 * queue for the next operation.
 */
#include "vault/openssl_error.h"

#include "common/crypto_library.h"

namespace keldrin {

std::string openssl_error(std::string_view fallback) {
    const auto& ssl = crypto::functions();
    const unsigned long code = ssl.ERR_get_error();
    ssl.ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char text[256];
    ssl.ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace keldrin
