/*
 * Runs the headless runner binary as a child process and checks the protocol it speaks on standard
 * input and output. Each input line is one JSON command, and each command gets exactly one reply
 * line of the form ok/value. Some commands first write an extra event line for a message box, the
 * simulated window or an opened link. Debug text goes only to standard error. The last test starts
 * the binary through env with a home folder that has no Documents folder, to check that the runner
 * creates the folders it needs.
 */
#include "support/fakes.h"
#include "support/process.h"

#include <gtest/gtest.h>

namespace keldrin {
namespace {

using testing::lines_of;
using testing::run_headless;
using testing::run_process;

// Covers three cases: an option with its value missing, an option the runner does not know, and
// one argument too many. Each must stop the runner before any command is read.
TEST(HeadlessRunner, RefusesUnknownOptionsWithUsageAndStatus2) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--documents"}, {"--verbose"}, {"--documents", "/tmp", "extra"}}) {
        // Standard input is empty, so any output on standard out could only come from the argument
        // parsing.
        const auto result = run_process(KELDRIN_HEADLESS_BINARY, args, "");
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(lines_of(result.err).size(), 1u);
        EXPECT_TRUE(result.out.empty());
    }
}

// The seven input lines give six replies. The empty line and the line of only spaces are skipped
// without an answer. The three malformed lines (not JSON, an array, a non-string cmd) each get an
// error reply, and reading continues after each of them.
TEST(HeadlessRunner, AnswersEachLineAndGoesOnAfterBadOnes) {
    testing::TestContext t;
    const auto result =
        run_headless(t.desktop.documents,
                     "\n"
                     "not json\n"
                     "   \n"
                     "[1,2]\n"
                     "{\"cmd\":7}\n"
                     "{\"cmd\":\"nope\"}\n"
                     "{\"cmd\":\"msg_box\",\"args\":{\"text\":\"Hi \\\"you\\\"\",\"level\":\"error\"}}\n");
    EXPECT_EQ(result.exit_status, 0);
    const auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 6u) << result.out;
    // Only the prefix is checked for the three malformed lines, so the exact wording of their
    // errors can change without breaking this test.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lines[i].starts_with(R"({"ok":false,"value":")")) << lines[i];
    EXPECT_EQ(lines[3], R"({"ok":false,"value":"command nope not found"})");
    // The escaped quotes in the input text come back escaped in the box line, and the level
    // "error" becomes the icon. This box line comes before the command's own reply.
    EXPECT_EQ(lines[4],
              R"({"box":{"title":"Keldrin - PasswordManager","text":"Hi \"you\"","icon":"error"}})");
    EXPECT_EQ(lines[5], R"({"ok":true,"value":null})");
}

// The numbers fit centring in a 1000 by 800 area: (1000 - 250) / 2 = 375 and (800 - 200) / 2 = 300
// for the login size, and 75, 100 for 850 by 600. Resizing does not show the window, hiding keeps
// its geometry, and open writes the link as its own event line.
TEST(HeadlessRunner, WritesTheSimulatedWindowAfterEveryWindowCommand) {
    testing::TestContext t;
    const auto result = run_headless(t.desktop.documents, R"({"cmd":"resize_window_for_login"}
{"cmd":"show_window","args":{}}
{"cmd":"resize_window_for_main"}
{"cmd":"hide_window"}
{"cmd":"open","args":{"link":"https://keldrin.app"}}
)");
    EXPECT_EQ(
        lines_of(result.out),
        (std::vector<std::string>{
            R"({"window":{"x":375,"y":300,"width":250,"height":200,"resizable":false,"visible":false}})",
            R"({"ok":true,"value":null})",
            R"({"window":{"x":375,"y":300,"width":250,"height":200,"resizable":false,"visible":true}})",
            R"({"ok":true,"value":null})",
            R"({"window":{"x":75,"y":100,"width":850,"height":600,"resizable":true,"visible":true}})",
            R"({"ok":true,"value":null})",
            R"({"window":{"x":75,"y":100,"width":850,"height":600,"resizable":true,"visible":false}})",
            R"({"ok":true,"value":null})",
            R"({"open":"https://keldrin.app"})",
            R"({"ok":true,"value":null})",
        }));
}

// The one-character name "x" fails validation. It produces an error box line, but its reply is
// still ok with null, and the section list afterwards holds only "Mail", with id 0.
TEST(HeadlessRunner, RunsTheDocumentedSessionWithDebugLinesOnStandardError) {
    testing::TestContext t;
    const auto result = run_headless(t.desktop.documents, R"({"cmd":"db_exists"}
{"cmd":"validate_password","args":{"password":"pw"}}
{"cmd":"load_db","args":{"key":"pw"}}
{"cmd":"add_new_section","args":{"sectionName":"x"}}
{"cmd":"add_new_section","args":{"sectionName":"Mail"}}
{"cmd":"get_sidebar_data","args":{"search":""}}
)");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(
        lines_of(result.out),
        (std::vector<std::string>{
            R"({"ok":true,"value":false})",
            R"({"ok":true,"value":true})",
            R"({"ok":true,"value":null})",
            R"({"box":{"title":"Keldrin - PasswordManager","text":"Section name must be between 2 and 28 characters long and contain only alphanumeric characters, spaces, and the following special characters: _ - . /","icon":"error"}})",
            R"({"ok":true,"value":null})",
            R"({"ok":true,"value":null})",
            R"({"ok":true,"value":[{"section_id":0,"section_title":"Mail","fields":null}]})",
        }));
    // The debug lines are matched anywhere in standard error, so other lines may come before or
    // between them.
    EXPECT_NE(result.err.find("Adding new section: Mail\n"), std::string::npos);
    EXPECT_NE(result.err.find("Saving DB into file - now\n"), std::string::npos);
    // The vault file must be on disk once the session ends, which matches the "Saving DB" line
    // above.
    EXPECT_TRUE(std::filesystem::exists(t.vault_path()));
}

// Removing XDG_CONFIG_HOME and pointing HOME at an empty folder leaves the runner only the
// home/Documents default. That folder does not exist yet.
TEST(HeadlessRunner, MakesTheDocumentsFolderOfAHomeThatHasNone) {
    testing::TestContext t;
    const std::filesystem::path home = t.desktop.documents / "fresh-home";
    std::filesystem::create_directory(home);
    const auto result = run_process(
        "/usr/bin/env", {"-u", "XDG_CONFIG_HOME", "HOME=" + home.string(), KELDRIN_HEADLESS_BINARY},
        R"({"cmd":"db_exists"}
{"cmd":"validate_password","args":{"password":"pw"}}
)");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(lines_of(result.out),
              (std::vector<std::string>{R"({"ok":true,"value":false})", R"({"ok":true,"value":true})"}))
        << result.err;
    // The vault file already exists after validate_password, so the folders Documents and Keldrin
    // were both created under the fresh home.
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "Documents" / "Keldrin" / "keldrin.crypt.bin"));
}

} // namespace
} // namespace keldrin
