/*
 * Checks that CallJson::read splits a call into its command name and arguments or gives the exact
 * error text, and that with_huge_integers_as_floats adds ".0" to integers no 64-bit type holds
 * while leaving all other text alone. Both suites are table-driven: an empty expected error marks
 * a call that should read, and an absent rewritten text marks one that should come back unchanged.
 */
#include "commands/call_json.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace keldrin {
namespace {

struct CallCase {
    std::string_view text;
    std::string_view name;  // of a call that reads
    std::string_view error; // of one that does not
    friend void PrintTo(const CallCase& c, std::ostream* os) { *os << c.text; }
};

class CallReading : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallReading, GivesTheNameAndArgumentsOrTheExactError) {
    const CallCase& c = GetParam();
    CallJson call(c.text);
    const auto parts = call.read();
    if (!c.error.empty()) {
        ASSERT_FALSE(parts);
        EXPECT_EQ(parts.error(), c.error);
        return;
    }
    ASSERT_TRUE(parts) << parts.error();
    EXPECT_EQ(parts->name, c.name);
    // Expects 1 exactly when the text has an "args" key and 0 otherwise; each table case that has
    // args gives it a single key.
    EXPECT_EQ(parts->args.size(), c.text.find("\"args\"") == std::string_view::npos ? 0u : 1u);
}

// The get_fields case shows that a sectionId past every 64-bit range does not stop the call from
// reading.
INSTANTIATE_TEST_SUITE_P(
    Calls, CallReading,
    ::testing::Values(CallCase{R"({"cmd":"db_exists"})", "db_exists", ""},
                      CallCase{R"({"args":{"link":"x"},"cmd":"open"})", "open", ""},
                      CallCase{R"({"cmd":"get_fields","args":{"sectionId":99999999999999999999}})",
                               "get_fields", ""},
                      CallCase{"[]", "", "call is not a JSON object"},
                      CallCase{R"({"cmd":1})", "", R"(call has no string "cmd")"},
                      CallCase{R"({"cmd":"open","args":[]})", "", R"(call "args" is not a JSON object)"}));

struct RewriteCase {
    std::string_view text;
    std::optional<std::string_view> rewritten; // nothing: left as it is
    friend void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.text; }
};

class HugeIntegers : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(HugeIntegers, BecomeFloatsAndNothingElseChanges) {
    const RewriteCase& c = GetParam();
    const auto rewritten = with_huge_integers_as_floats(c.text);
    // On a mismatch, the rewritten text is printed to show what was produced.
    ASSERT_EQ(rewritten.has_value(), c.rewritten.has_value()) << (rewritten ? rewritten->view() : "");
    if (rewritten) {
        EXPECT_EQ(rewritten->view(), *c.rewritten);
    }
}

// The first case holds the exact int64 and uint64 bounds, which fit and are left alone; the second
// goes one past each bound and gains ".0". The escaped-backslash key shows that the scanner leaves
// the string after the escape and still rewrites the value that follows.
INSTANTIATE_TEST_SUITE_P(
    Texts, HugeIntegers,
    ::testing::Values(RewriteCase{"[-9223372036854775808,18446744073709551615,0,-0]", std::nullopt},
                      RewriteCase{"[18446744073709551616,-9223372036854775809]",
                                  "[18446744073709551616.0,-9223372036854775809.0]"},
                      // Fractions and exponents are numbers the parser reads already.
                      RewriteCase{"[1e99999999999999999999,99999999999999999999.5,1E-99999999999999999999]",
                                  std::nullopt},
                      // Digits inside strings are text, also after an escaped quote or backslash.
                      RewriteCase{R"(["99999999999999999999\"99999999999999999999","\\",1])", std::nullopt},
                      RewriteCase{R"({"\\":99999999999999999999})", R"({"\\":99999999999999999999.0})"},
                      // A lone minus is no number; what follows it still is.
                      RewriteCase{"[-,99999999999999999999]", "[-,99999999999999999999.0]"}));

} // namespace
} // namespace keldrin
