/*
 * Checks that SecretString leaves no secret bytes behind after destruction. Each case builds a
 * string inside a raw, aligned byte array, prepares it one way and runs its destructor. The array
 * is then scanned, since it stays readable after the destructor. A separate test, built only where
 * freed memory can be watched, checks that a heap buffer is zeroed before it is freed.
 */
#include "common/secret_string.h"
#include "support/freed_memory.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

using namespace std::string_view_literals;

namespace keldrin {
namespace {

// Fits the inline buffer, so no allocator ever sees it: only the string's own wiping reaches it.
constexpr std::string_view short_secret = "ABCDEFGHIJKLMN";

// The bytes of a string's own storage after it was prepared and destroyed there.
template <typename Prepare> std::vector<unsigned char> bytes_after_release(Prepare prepare) {
    alignas(SecretString) unsigned char storage[sizeof(SecretString)];
    // Placement new puts the string's own bytes in storage, so they can still be read after the
    // explicit destructor call below.
    auto* text = new (storage) SecretString;
    prepare(*text);
    text->~SecretString();
    return {storage, storage + sizeof storage};
}

bool contains(const std::vector<unsigned char>& bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// One named way to prepare a string; the name becomes the test-name suffix.
struct ReleaseCase {
    const char* name;
    void (*prepare)(SecretString&);
};

class SecretStringRelease : public ::testing::TestWithParam<ReleaseCase> {};

// Growing onto the heap reuses only the first bytes of the inline buffer for the capacity, so the
// tail of a short secret would stay there but for the wipe.
TEST_P(SecretStringRelease, LeavesNoShortSecretInTheStringItself) {
    // substr(10) is KLMN, the last four bytes of the short secret.
    EXPECT_FALSE(contains(bytes_after_release(GetParam().prepare), short_secret.substr(10)));
}

INSTANTIATE_TEST_SUITE_P(Ways, SecretStringRelease,
                         ::testing::Values(ReleaseCase{"Kept", [](SecretString& s) { s = short_secret; }},
                                           ReleaseCase{"GrownOntoTheHeap",
                                                       [](SecretString& s) {
                                                           s = short_secret;
                                                           // 14 + 40 = 54 bytes no longer fit inline, so the
                                                           // string moves to the heap.
                                                           s.append(40, 'x');
                                                       }},
                                           ReleaseCase{"ReplacedByALongerCopy",
                                                       [](SecretString& s) {
                                                           s = short_secret;
                                                           const SecretString longer(40, 'y');
                                                           s = longer;
                                                       }},
                                           ReleaseCase{"MovedOut",
                                                       [](SecretString& s) {
                                                           s = short_secret;
                                                           // taken holds the secret and is destroyed when the
                                                           // lambda ends; the moved-from s is destroyed later
                                                           // by bytes_after_release.
                                                           const SecretString taken(std::move(s));
                                                       }},
                                           ReleaseCase{"MovedOver",
                                                       [](SecretString& s) {
                                                           s = short_secret;
                                                           s = SecretString("other"sv);
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

#if KELDRIN_SEES_FREED_MEMORY
TEST(SecretStringFreedMemory, LongValueIsZeroedBeforeItsBufferIsFreed) {
    auto text = std::make_unique<SecretString>("a long secret value that cannot live in the inline buffer"sv);
    // The watch follows the heap block that data() points at; stop ends it after reset has
    // released that block.
    testing::FreedBlockWatch watch("long secret", text->data());
    text.reset();
    watch.stop();
    EXPECT_TRUE(watch.block_freed());
    EXPECT_TRUE(watch.block_zeroed());
    EXPECT_EQ(watch.blocks_with_secret(), 0u);
}
#endif

} // namespace
} // namespace keldrin
