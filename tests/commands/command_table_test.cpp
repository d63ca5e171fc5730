/*
 * Drives handle_call_json through a test context and a fake window, checking the exact JSON answer
 * and that refused calls have no side effects. The fixture's call helper expects the call itself
 * to be accepted and splits the answer into its ok flag and JSON text. Malformed calls instead
 * come back as errors from handle_call_json and are tested on it directly. The ArgumentErrors
 * table pins the text of each argument failure, including how out-of-range and huge integers are
 * reported.
 */
#include "commands/command_table.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

namespace keldrin {
namespace {

struct Handled {
    bool ok;
    std::string json;
};

class CommandHandler : public ::testing::Test {
protected:
    testing::TestContext t;
    testing::FakeWindow window;

    // A failed handle_call_json is recorded as a test failure and passed back as a not-ok answer
    // holding the error text, so the test's later expectations still run.
    Handled call(std::string_view call_json) {
        auto answer = handle_call_json(t.context, window, call_json);
        EXPECT_TRUE(answer) << call_json;
        if (!answer) return {false, answer.error()};
        return {answer->ok, std::string(answer->json.view())};
    }
};

TEST_F(CommandHandler, UnknownNamesAreRefusedByteForByte) {
    const auto answer = call(R"({"cmd":"SHOW_WINDOW","args":{}})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("command SHOW_WINDOW not found")");
    // Names match exactly: the upper-case spelling of show_window neither shows the window nor
    // calls it.
    EXPECT_FALSE(window.visible);
    EXPECT_TRUE(window.calls.empty());
}

struct ArgumentCase {
    std::string_view call;
    std::string_view failure;
    friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.call; }
};

class ArgumentErrors : public CommandHandler, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentErrors, AnswerTheExactFailureAndRunNothing) {
    const auto answer = call(GetParam().call);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, GetParam().failure);
    // A refused call shows no message and never creates the Keldrin folder, so nothing reached the
    // vault's path.
    EXPECT_TRUE(t.desktop.messages.empty());
    EXPECT_FALSE(std::filesystem::exists(t.desktop.documents / "Keldrin"));
}

// Integers past int64 up to the uint64 maximum are refused as out-of-range integer values, while
// integers past uint64 are read as floating-point numbers and printed that way, e.g.
// 18446744073709551616 as 1.8446744073709552e19. The rename_section case puts an exponent, escaped
// backslashes and quotes, and huge digits inside its string, and only sectionId is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(
        ArgumentCase{
            R"({"cmd":"get_fields","args":{}})",
            R"("invalid args `sectionId` for command `get_fields`: command get_fields missing required key sectionId")"},
        ArgumentCase{
            R"({"cmd":"add_field","args":{"sectionId":1,"fieldValue":"","fieldType":7}})",
            R"("invalid args `fieldTitle` for command `add_field`: command add_field missing required key fieldTitle")"},
        ArgumentCase{
            R"({"cmd":"delete_section","args":{"sectionId":1.5}})",
            R"("invalid args `sectionId` for command `delete_section`: invalid type: floating point `1.5`, expected i64")"},
        ArgumentCase{
            R"({"cmd":"delete_section","args":{"sectionId":"1"}})",
            R"("invalid args `sectionId` for command `delete_section`: invalid type: string \"1\", expected i64")"},
        ArgumentCase{
            R"({"cmd":"delete_section","args":{"sectionId":1e2}})",
            R"("invalid args `sectionId` for command `delete_section`: invalid type: floating point `100.0`, expected i64")"},
        ArgumentCase{
            R"({"cmd":"delete_section","args":{"sectionId":9223372036854775808}})",
            R"("invalid args `sectionId` for command `delete_section`: invalid value: integer `9223372036854775808`, expected i64")"},
        ArgumentCase{
            R"({"cmd":"delete_section","args":{"sectionId":18446744073709551615}})",
            R"("invalid args `sectionId` for command `delete_section`: invalid value: integer `18446744073709551615`, expected i64")"},
        // Integers that fit no 64-bit type read as floating-point numbers.
        ArgumentCase{
            R"({"cmd":"delete_section","args":{"sectionId":18446744073709551616}})",
            R"("invalid args `sectionId` for command `delete_section`: invalid type: floating point `1.8446744073709552e19`, expected i64")"},
        ArgumentCase{
            R"({"cmd":"delete_section","args":{"sectionId":-9223372036854775809}})",
            R"("invalid args `sectionId` for command `delete_section`: invalid type: floating point `-9.223372036854776e18`, expected i64")"},
        ArgumentCase{
            R"({"cmd":"rename_section","args":{"newName":"x 1e400 \\\\\" 99999999999999999999","sectionId":123456789012345678901234567890}})",
            R"("invalid args `sectionId` for command `rename_section`: invalid type: floating point `1.2345678901234568e29`, expected i64")"},
        ArgumentCase{
            R"({"cmd":"delete_section","args":{"sectionId":1e17}})",
            R"("invalid args `sectionId` for command `delete_section`: invalid type: floating point `1e17`, expected i64")"},
        ArgumentCase{
            R"({"cmd":"is_valid_section_name","args":{"input":"ab","bypassMinLen":1}})",
            R"("invalid args `bypassMinLen` for command `is_valid_section_name`: invalid type: integer `1`, expected a boolean")"},
        ArgumentCase{
            R"({"cmd":"is_valid_section_name","args":{"input":null,"bypassMinLen":true}})",
            R"("invalid args `input` for command `is_valid_section_name`: invalid type: null, expected a borrowed string")"},
        ArgumentCase{
            R"({"cmd":"msg_box","args":{"text":true,"level":"info"}})",
            R"("invalid args `text` for command `msg_box`: invalid type: boolean `true`, expected a string")"},
        ArgumentCase{
            R"({"cmd":"msg_box","args":{"text":"x","level":["info"]}})",
            R"("invalid args `level` for command `msg_box`: invalid type: sequence, expected a borrowed string")"},
        ArgumentCase{R"({"cmd":"open","args":{"link":{}}})",
                     R"("invalid args `link` for command `open`: invalid type: map, expected a string")"}));

// A huge integer under a key delete_section does not read is accepted, while a leading zero still
// leaves the whole text invalid JSON, so the ".0" rewrite turns no malformed number into a valid
// one.
TEST_F(CommandHandler, HugeIntegersLeaveOtherArgumentsAndBadNumbersAlone) {
    // A huge number in a key the command does not read costs nothing.
    EXPECT_TRUE(call(R"({"cmd":"delete_section","args":{"sectionId":-1,"x":[99999999999999999999999]}})").ok);
    // A number that is not JSON stays refused.
    auto answer = handle_call_json(t.context, window,
                                   R"({"cmd":"delete_section","args":{"sectionId":099999999999999999999}})");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("call is not valid JSON: ")) << answer.error();
}

TEST_F(CommandHandler, NegativeIdsAndExtraKeysPassTheHandler) {
    // A negative sectionId and an unknown key both pass argument checking, and the command answers
    // null.
    const auto answer = call(R"({"cmd":"delete_section","args":{"sectionId":-1,"colour":"red"}})");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
}

TEST_F(CommandHandler, WindowCommandsActOnTheCallingWindowAndReportFailures) {
    // resize_window_for_login needs no args and sets the fake window to 250 by 200.
    EXPECT_EQ(call(R"({"cmd":"resize_window_for_login"})").json, "null");
    EXPECT_EQ(window.size, (platform::Size{250, 200}));
    // fail_at makes the fake window fail its show step, so show_window answers not ok with its
    // failure text.
    window.fail_at = "show";
    const auto answer = call(R"({"cmd":"show_window","args":{}})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("Failed to show window")");
}

TEST_F(CommandHandler, BooleanAndStringAnswersAreJsonValues) {
    // Answers are JSON values: booleans bare, null for commands with nothing to give, and text
    // quoted.
    EXPECT_EQ(call(R"({"cmd":"db_exists","args":{}})").json, "false");
    EXPECT_EQ(call(R"({"cmd":"is_valid_section_name","args":{"input":"ab","bypassMinLen":false}})").json,
              "true");
    EXPECT_EQ(call(R"({"cmd":"save_db","args":{}})").json, "null");
    const auto password = call(R"({"cmd":"secure_password_generator","args":{}})");
    EXPECT_TRUE(password.ok);
    // The password itself is not checked, only that the answer is a JSON string.
    EXPECT_EQ(password.json.front(), '"');
}

TEST_F(CommandHandler, MalformedCallsAreRefusedBeforeAnyCommand) {
    // Empty or unclosed text, a non-object, a missing or non-string cmd, and non-object args all
    // fail before any command; no opened link shows that the open call never ran.
    for (std::string_view text :
         {"", "[]", "{\"cmd\":1}", "{\"args\":{}}", "{\"cmd\":\"open\",\"args\":[]}", "{"}) {
        EXPECT_FALSE(handle_call_json(t.context, window, text)) << text;
    }
    EXPECT_TRUE(t.desktop.opened_links.empty());
}

} // namespace
} // namespace keldrin
