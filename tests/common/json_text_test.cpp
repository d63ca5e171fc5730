#include "common/json_text.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <string>

namespace keldrin {
namespace {

TEST(JsonText, WritesStringsWithStandardEscapes) {
    SecretString out;
    write_json_string(out, "a\"b\\c\b\f\n\r\t\x01\x1f\x7f é€😀");
    EXPECT_EQ(out.view(), R"("a\"b\\c\b\f\n\r\t\u0001\u001f)"
                          "\x7f é€😀\"");
}

// Every byte value at every place of texts that span several blocks of the fast scan: only a quote,
// a backslash or a control character ends the plain prefix, and the first one does.
TEST(JsonText, PlainPrefixEndsAtTheFirstByteThatNeedsEscaping) {
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text(length, 'a');
                text[at] = static_cast<char>(byte);
                if (at + 1 < length) text[length - 1] = '"'; // a later one must not be taken first
                const bool stops = byte < 0x20 || byte == '"' || byte == '\\';
                const std::size_t expected = stops ? at : at + 1 < length ? length - 1 : length;
                ASSERT_EQ(plain_json_prefix(text), expected)
                    << "length " << length << " byte " << byte << " at " << at;
            }
        }
    }
    EXPECT_EQ(plain_json_prefix(""), 0u);
}

// The two readers describe values alike, except that only the command arguments quote a string's
// text: in the vault a string in the wrong place could be a secret.
TEST(JsonText, DescribesValuesTheWayTheErrorTextsDo) {
    struct Case {
        const char* json;
        const char* hidden;
        const char* quoted;
    };
    const Case cases[] = {
        {"null", "null", "null"},
        {"true", "boolean `true`", "boolean `true`"},
        {"-7", "integer `-7`", "integer `-7`"},
        {"18446744073709551615", "integer `18446744073709551615`", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`", "floating point `1.5`"},
        {"1e2", "floating point `100.0`", "floating point `100.0`"},
        {R"("pw\n\u0000\"")", "string", R"(string "pw\n\0\"")"},
        {"[1]", "sequence", "sequence"},
        {"{}", "map", "map"},
    };
    simdjson::dom::parser parser;
    for (const Case& c : cases) {
        simdjson::dom::element value;
        ASSERT_EQ(parser.parse(simdjson::padded_string(std::string_view(c.json))).get(value),
                  simdjson::SUCCESS);
        EXPECT_EQ(describe_json_value(value, StringText::Hidden), c.hidden) << c.json;
        EXPECT_EQ(describe_json_value(value, StringText::Quoted), c.quoted) << c.json;
    }
}

} // namespace
} // namespace keldrin
