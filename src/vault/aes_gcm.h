#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

// AES-256 in Galois/Counter Mode with a 96-bit nonce and a 128-bit tag, in place.
namespace keldrin::aes_gcm {

inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;

using Key = std::span<const std::uint8_t, key_size>;
using Nonce = std::span<const std::uint8_t, nonce_size>;

// Encrypts `text` in place and writes the tag over `aad` and the ciphertext. Errors carry the
// cipher library's description.
[[nodiscard]] std::expected<void, std::string> encrypt(Key key, Nonce nonce,
                                                       std::span<const std::uint8_t> aad,
                                                       std::span<std::uint8_t> text,
                                                       std::span<std::uint8_t, tag_size> tag);

// Decrypts `text` in place once the tag is verified. On failure the part of `text` that held
// unverified plaintext is wiped, and the error is "authentication tag mismatch" unless the cipher
// library said more.
[[nodiscard]] std::expected<void, std::string> decrypt(Key key, Nonce nonce,
                                                       std::span<const std::uint8_t> aad,
                                                       std::span<std::uint8_t> text,
                                                       std::span<const std::uint8_t, tag_size> tag);

} // namespace keldrin::aes_gcm
