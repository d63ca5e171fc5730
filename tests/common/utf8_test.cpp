/*
 * Tests the UTF-8 helpers against one shared table. decode must return the code points of
 * well-formed text and nothing otherwise, first_error must give the matching description, and
 * append must rebuild the input. next must stop in place at a broken sequence.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace keldrin {
namespace {

// One table for every reader of UTF-8: what decodes, and where and how the rest breaks.
struct Case {
    std::string_view text;
    std::vector<char32_t> code_points; // empty with `error` set: not well-formed
    std::string_view error;
};

// The byte count in an invalid message covers the lead byte plus the continuation bytes accepted
// before the break, so e2 82 followed by x gives 2. Overlong forms, surrogates and values past
// U+10FFFF fail at their lead byte as 1 byte. A sequence cut off by the end is incomplete from its
// start.
const Case cases[] = {
    {"", {}, ""},
    {"abc", {U'a', U'b', U'c'}, ""},
    {"\x7f", {0x7f}, ""},
    {"\xc2\x80", {0x80}, ""},
    {"\xc3\x9f", {U'ß'}, ""},
    {"\xe2\x82\xac", {U'€'}, ""},
    {"\xef\xbf\xbf", {0xffff}, ""},
    {"\xf0\x9f\x98\x80", {0x1f600}, ""},
    {"\xf4\x8f\xbf\xbf", {0x10ffff}, ""},
    {"\x80", {}, "invalid utf-8 sequence of 1 bytes from index 0"},
    {"a\xc0\x80", {}, "invalid utf-8 sequence of 1 bytes from index 1"},        // overlong NUL
    {"\xe0\x80\x80", {}, "invalid utf-8 sequence of 1 bytes from index 0"},     // overlong
    {"\xed\xa0\x80", {}, "invalid utf-8 sequence of 1 bytes from index 0"},     // surrogate
    {"\xf4\x90\x80\x80", {}, "invalid utf-8 sequence of 1 bytes from index 0"}, // past U+10FFFF
    {"\xf5\x80\x80\x80", {}, "invalid utf-8 sequence of 1 bytes from index 0"},
    {"ab\xe2\x82", {}, "incomplete utf-8 byte sequence from index 2"},
    {"\xf0\x9f\x98", {}, "incomplete utf-8 byte sequence from index 0"},
    {"\xe2\x82x", {}, "invalid utf-8 sequence of 2 bytes from index 0"},
    {"\xf0\x9f\x98x", {}, "invalid utf-8 sequence of 3 bytes from index 0"},
    {"\xff", {}, "invalid utf-8 sequence of 1 bytes from index 0"},
};

TEST(Utf8, DecodesOnlyWellFormedTextAndTellsWhereItBreaks) {
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        const auto decoded = utf8::decode(c.text);
        const auto error = utf8::first_error(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(*decoded, c.code_points);
            EXPECT_FALSE(error.has_value());
            SecretString encoded;
            for (char32_t code : *decoded)
                utf8::append(encoded, code);
            EXPECT_EQ(encoded.view(), c.text);
        } else {
            EXPECT_FALSE(decoded.has_value());
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->description, c.error);
        }
    }
}

// ß takes two bytes, so i moves to 2, and the truncated euro sign after it leaves i there.
TEST(Utf8, NextStopsAtAMalformedSequenceWithoutMoving) {
    const std::string_view text = "\xc3\x9f\xe2\x82";
    std::size_t i = 0;
    EXPECT_EQ(utf8::next(text, i), std::optional<char32_t>(U'ß'));
    EXPECT_EQ(i, 2u);
    EXPECT_EQ(utf8::next(text, i), std::nullopt);
    EXPECT_EQ(i, 2u);
}

} // namespace
} // namespace keldrin
