// The vault file decoder, two ways per input. First the input is the whole file: nonce, ciphertext
// and tag, which almost always fails at the tag but tries every length. Then the input is the
// plaintext, sealed under a fixed key and nonce, so that the UTF-8 check and the in-place JSON read
// behind the tag are reached; their outcome must match the plain reader's on the same text.
#include "vault/aes_gcm.h"
#include "vault/records_json.h"
#include "vault/vault_file.h"
#include "vault/vault_key.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <simdjson.h>
#include <span>
#include <string>
#include <string_view>

namespace {

using keldrin::SecretString;
namespace aes_gcm = keldrin::aes_gcm;

constexpr std::array<std::uint8_t, aes_gcm::nonce_size> nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The file that holds `text`, in a buffer with the spare room the file reader leaves.
SecretString sealed(const keldrin::VaultKey& key, std::string_view text) {
    SecretString image;
    image.reserve(aes_gcm::nonce_size + text.size() + aes_gcm::tag_size + 1 + simdjson::SIMDJSON_PADDING);
    image.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    image.append(text);
    image.append(aes_gcm::tag_size, '\0');
    const std::span bytes(reinterpret_cast<std::uint8_t*>(image.data()), image.size());
    auto done =
        aes_gcm::encrypt(key.bytes, std::span(nonce), {}, bytes.subspan(aes_gcm::nonce_size, text.size()),
                         bytes.last<aes_gcm::tag_size>());
    if (!done) fail("sealing failed", done.error());
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const keldrin::VaultKey key = keldrin::key_from_password("fuzz");
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // As a whole file. Anything but a vault sealed under this key is refused with a reason.
    if (auto raw = keldrin::decode_vault_image(SecretString(input), key); !raw && raw.error().empty())
        fail("a file image was refused without a reason", "");

    // As the plaintext of a file sealed under this key.
    auto decoded = keldrin::decode_vault_image(sealed(key, input), key);
    if (!simdjson::validate_utf8(input.data(), input.size())) {
        if (decoded) fail("a file holding invalid UTF-8 was read", "");
        if (!decoded.error().starts_with("Failed to convert bytes to UTF-8: "))
            fail("invalid UTF-8 refused with another error", decoded.error());
        return 0;
    }
    auto direct = keldrin::read_vault_json(input);
    if (direct.has_value() != decoded.has_value())
        fail("the file and the plain reader disagree", decoded ? direct.error() : decoded.error());
    if (decoded) {
        if (*decoded != *direct) fail("the file and the plain reader built different records", "");
    } else if (decoded.error() != "JSON deserialization failed: Deserialization failed: " + direct.error()) {
        fail("the file's error is not the reader's", decoded.error());
    }
    return 0;
}
