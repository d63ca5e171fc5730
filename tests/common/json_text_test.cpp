#include "common/json_text.h"

#include <gtest/gtest.h>
#include <simdjson.h>

namespace keldrin {
namespace {

TEST(JsonText, WritesStringsWithStandardEscapes) {
    SecretString out;
    write_json_string(out, "a\"b\\c\b\f\n\r\t\x01\x1f\x7f é€😀");
    EXPECT_EQ(out.view(), R"("a\"b\\c\b\f\n\r\t\u0001\u001f)"
                          "\x7f é€😀\"");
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
