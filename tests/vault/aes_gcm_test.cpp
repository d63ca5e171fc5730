/*
 * Checks aes_gcm::encrypt and decrypt against four published AES-256 GCM vectors with 12-byte
 * nonces, using value-parameterised tests. Encrypting in place must give the listed ciphertext and
 * tag. Decrypting must give back the plaintext and must refuse a flipped tag bit or ciphertext
 * bit; on the tag refusal the buffer must also be zeroed.
 */
#include "vault/aes_gcm.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace keldrin {
namespace {

// Reads two hex digits per byte; a trailing odd digit is ignored, and an empty text gives no
// bytes.
std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// The AES-256 cases of the GCM test vectors (McGrew and Viega, as NIST publishes them for SP
// 800-38D): 96-bit nonces, with and without additional data.
struct Vector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plain;
    const char* cipher;
    const char* tag;
};

constexpr const char* feffe_key = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr const char* plain_64 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aed"
    "f5aa0de657ba637b391aafd255";
constexpr const char* cipher_64 =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e"
    "6393ba7a0abcc9f662898015ad";

// The last two vectors share key, nonce and ciphertext and differ only in additional data, which
// changes only the tag; the first has no plaintext, so only its tag is checked.
const Vector vectors[] = {
    {"13: empty", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14: one zero block", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15: four blocks", feffe_key, "cafebabefacedbaddecaf888", "", plain_64, cipher_64,
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"16: 60 bytes with additional data", feffe_key, "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", plain_64, cipher_64, "76fc6ece0f4e1768cddf8853bb2d551b"},
};

class AesGcmVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(AesGcmVectors, EncryptGivesTheCiphertextAndTag) {
    const Vector& v = GetParam();
    const auto key = hex(v.key), nonce = hex(v.nonce), aad = hex(v.aad);
    // Test case 16 takes the first 60 bytes of the 64-byte plaintext.
    auto text = hex(v.plain);
    auto expected = hex(v.cipher);
    // Matched on the name's prefix; trimming both texts to 60 bytes makes case 16's ciphertext the
    // first 60 bytes of case 15's.
    if (std::string_view(v.name).starts_with("16")) text.resize(60), expected.resize(60);
    std::array<std::uint8_t, aes_gcm::tag_size> tag{};
    // The fixed-extent spans assume hex produced 32 and 12 bytes; text is encrypted in place and
    // the tag is written into tag.
    ASSERT_TRUE(aes_gcm::encrypt(std::span<const std::uint8_t, 32>(key.data(), 32),
                                 std::span<const std::uint8_t, 12>(nonce.data(), 12), aad, text, tag));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(std::vector<std::uint8_t>(tag.begin(), tag.end()), hex(v.tag));
}

TEST_P(AesGcmVectors, DecryptOpensOnlyTheUntouchedMessage) {
    const Vector& v = GetParam();
    const auto key = hex(v.key), nonce = hex(v.nonce), aad = hex(v.aad), tag = hex(v.tag);
    auto plain = hex(v.plain);
    auto cipher = hex(v.cipher);
    if (std::string_view(v.name).starts_with("16")) plain.resize(60), cipher.resize(60);
    const std::span<const std::uint8_t, 32> k(key.data(), 32);
    const std::span<const std::uint8_t, 12> n(nonce.data(), 12);

    auto text = cipher;
    ASSERT_TRUE(aes_gcm::decrypt(k, n, aad, text, std::span<const std::uint8_t, 16>(tag.data(), 16)));
    EXPECT_EQ(text, plain);

    // A changed tag is refused, and what was decrypted meanwhile is wiped.
    auto bad_tag = tag;
    bad_tag[0] ^= 1;
    text = cipher;
    const auto refused =
        aes_gcm::decrypt(k, n, aad, text, std::span<const std::uint8_t, 16>(bad_tag.data(), 16));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "authentication tag mismatch");
    // The comparison is with zeros of the ciphertext's length, so neither the ciphertext nor any
    // partial plaintext may remain; for the empty case the buffer is simply empty.
    EXPECT_EQ(text, std::vector<std::uint8_t>(cipher.size(), 0));

    // So is a changed ciphertext byte.
    if (!cipher.empty()) {
        text = cipher;
        // Flipping the top bit of the last byte checks that the tag covers the end of the
        // ciphertext, not just its start.
        text.back() ^= 0x80;
        EXPECT_FALSE(aes_gcm::decrypt(k, n, aad, text, std::span<const std::uint8_t, 16>(tag.data(), 16)));
    }
}

// Each test name takes the first two characters of its vector's name, giving case13 through
// case16.
INSTANTIATE_TEST_SUITE_P(PublishedVectors, AesGcmVectors, ::testing::ValuesIn(vectors),
                         [](const auto& info) { return "case" + std::string(info.param.name).substr(0, 2); });

} // namespace
} // namespace keldrin
