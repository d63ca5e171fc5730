/*
 * Runs AES-256-GCM in place over the caller's buffer through libcrypto's EVP calls, taken from the
 * table that crypto::functions loads. Each direction makes a fresh cipher context, feeds the
 * additional data first and then the text in chunks, and finishes. Encryption reads the tag out
 * afterwards. Decryption sets the expected tag before any data, and its final call checks it. A
 * failure becomes text through openssl_error, so each direction first clears OpenSSL's error queue
 * of anything older.
 */
#include "vault/aes_gcm.h"

#include "common/crypto_library.h"
#include "common/secret_string.h"
#include "vault/openssl_error.h"

#include <algorithm>
#include <array>
#include <memory>

namespace keldrin::aes_gcm {
namespace {

// Frees the context on every return path, including a failure part-way through the chained calls
// below.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const {
        crypto::functions().EVP_CIPHER_CTX_free(ctx);
    } // also wipes the key schedule
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// GCM's limit for one message under one nonce.
constexpr std::uint64_t max_text_size = (std::uint64_t{1} << 36) - 32;

// The EVP calls take int lengths.
bool update(EVP_CIPHER_CTX* ctx, std::uint8_t* data, std::size_t size, bool encrypting) {
    // 2^30 fits in an int; a 3 GiB text, for example, goes through as three updates of 2^30 bytes
    // each.
    constexpr std::size_t chunk = std::size_t{1} << 30;
    const auto& ssl = crypto::functions();
    while (size > 0) {
        const int n = static_cast<int>(std::min(size, chunk));
        int done = 0;
        const int ok = encrypting ? ssl.EVP_EncryptUpdate(ctx, data, &done, data, n)
                                  : ssl.EVP_DecryptUpdate(ctx, data, &done, data, n);
        // GCM hands back exactly the bytes it took, so any other count is treated as failure.
        if (ok != 1 || done != n) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Additional data goes in through the update call with a null output, so it is authenticated but
// not encrypted; more than 2^30 bytes of it is refused rather than split.
bool add_aad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad, bool encrypting) {
    if (aad.empty()) return true;
    int done = 0;
    if (aad.size() > std::size_t{1} << 30) return false;
    const int n = static_cast<int>(aad.size());
    const auto& ssl = crypto::functions();
    return (encrypting ? ssl.EVP_EncryptUpdate(ctx, nullptr, &done, aad.data(), n)
                       : ssl.EVP_DecryptUpdate(ctx, nullptr, &done, aad.data(), n)) == 1;
}

} // namespace

std::expected<void, std::string> encrypt(Key key, Nonce nonce, std::span<const std::uint8_t> aad,
                                         std::span<std::uint8_t> text,
                                         std::span<std::uint8_t, tag_size> tag) {
    if (text.size() > max_text_size) return std::unexpected(std::string("plaintext too long"));
    const auto& ssl = crypto::functions();
    ssl.ERR_clear_error();
    CipherCtx ctx{ssl.EVP_CIPHER_CTX_new()};
    int final_size = 0;
    // GCM's final call writes no bytes, so any output size but zero is a failure; the tag can be
    // read only after that call.
    if (!ctx ||
        ssl.EVP_EncryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        !add_aad(ctx.get(), aad, true) || !update(ctx.get(), text.data(), text.size(), true) ||
        ssl.EVP_EncryptFinal_ex(ctx.get(), text.data() + text.size(), &final_size) != 1 || final_size != 0 ||
        ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), tag.data()) != 1)
        return std::unexpected(openssl_error("cipher failure"));
    return {};
}

std::expected<void, std::string> decrypt(Key key, Nonce nonce, std::span<const std::uint8_t> aad,
                                         std::span<std::uint8_t> text,
                                         std::span<const std::uint8_t, tag_size> tag) {
    const auto& ssl = crypto::functions();
    ssl.ERR_clear_error();
    // The tag may lie right behind the text in the caller's buffer; OpenSSL keeps its own copy.
    std::array<std::uint8_t, tag_size> expected_tag{};
    std::copy(tag.begin(), tag.end(), expected_tag.begin());
    CipherCtx ctx{ssl.EVP_CIPHER_CTX_new()};
    int final_size = 0;
    if (!ctx ||
        ssl.EVP_DecryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                                expected_tag.data()) != 1 ||
        !add_aad(ctx.get(), aad, false) || !update(ctx.get(), text.data(), text.size(), false) ||
        ssl.EVP_DecryptFinal_ex(ctx.get(), text.data() + text.size(), &final_size) != 1) {
        wipe_bytes(text.data(), text.size());
        return std::unexpected(openssl_error("authentication tag mismatch"));
    }
    return {};
}

} // namespace keldrin::aes_gcm
