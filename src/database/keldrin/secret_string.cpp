/*
 * Wipes a byte range with OPENSSL_cleanse, doing nothing for null or empty ranges.
 */
#include "database/keldrin/secret_string.h"

#include <openssl/crypto.h>

namespace keldrin {

void wipe_bytes(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

} // namespace keldrin
