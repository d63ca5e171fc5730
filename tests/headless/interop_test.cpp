/*
 * Runs the headless runner as a child process on scripted request lines and checks its answers,
 * its standard-error lines and the vault file it leaves. Two inline Node scripts serve as a second
 * AES-256-GCM implementation with the same file layout: the key is SHA-256 of the password's UTF-8
 * bytes, a 12-byte nonce comes first and a 16-byte tag comes last. Each test gets a fresh
 * TestContext, points the runner at its Documents folder and takes the vault path from the same
 * context. Answers are compared as whole ordered lists, so the order of the calls in each script
 * is part of what is tested.
 */
#include "support/fakes.h"
#include "support/process.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace keldrin {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::run_headless;
using testing::run_process;

// Reads the whole file as raw bytes, so sizes and ciphertext compare exactly.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An independent AES-256-GCM: Node's crypto, with the vault's key rule and layout.
constexpr const char* node_decrypt = R"(
const c = require('crypto'), fs = require('fs');
const [file, password] = process.argv.slice(1);
const b = fs.readFileSync(file);
const key = c.createHash('sha256').update(Buffer.from(password, 'utf8')).digest();
const d = c.createDecipheriv('aes-256-gcm', key, b.subarray(0, 12));
d.setAuthTag(b.subarray(b.length - 16));
process.stdout.write(Buffer.concat([d.update(b.subarray(12, b.length - 16)), d.final()]));
)";

// Reads the JSON from standard input (descriptor 0) and writes nonce, ciphertext and tag, so the
// file is 12 + 16 = 28 bytes longer than the JSON.
constexpr const char* node_encrypt = R"(
const c = require('crypto'), fs = require('fs');
const [file, password] = process.argv.slice(1);
const json = fs.readFileSync(0);
const key = c.createHash('sha256').update(Buffer.from(password, 'utf8')).digest();
const nonce = c.randomBytes(12);
const e = c.createCipheriv('aes-256-gcm', key, nonce);
const body = Buffer.concat([e.update(json), e.final()]);
fs.writeFileSync(file, Buffer.concat([nonce, body, e.getAuthTag()]));
)";

// With `node -e`, process.argv holds the node path followed by the extra arguments, so the
// scripts' argv.slice(1) yields exactly [file, password].
testing::ProcessResult node(const char* script, const fs::path& file, const std::string& password,
                            const std::string& input = "") {
    return run_process("/usr/bin/env", {"node", "-e", script, file.string(), password}, input);
}

// Builds one request line; `args` must already be JSON text, since it is inserted verbatim, and
// `cmd` is not escaped.
std::string call(std::string_view cmd, std::string_view args = "") {
    std::string line = "{\"cmd\":\"" + std::string(cmd) + "\"";
    if (!args.empty()) line += ",\"args\":" + std::string(args);
    return line + "}\n";
}

const std::string ok_true = R"({"ok":true,"value":true})";
const std::string ok_false = R"({"ok":true,"value":false})";
const std::string ok_null = R"({"ok":true,"value":null})";

class Interop : public ::testing::Test {
protected:
    testing::TestContext tb; // only for its temporary Documents folder
    fs::path documents = tb.desktop.documents;
    fs::path vault = tb.vault_path();
    // Holds two-byte and four-byte UTF-8 characters, so both sides must hash exactly the same byte
    // sequence.
    const std::string password = "p\xc3\xa4ss w\xc3\xb6rd \xf0\x9f\x94\x91"; // "päss wörd 🔑"
    // Gives the same password as JSON escapes, including a surrogate pair, which the runner must
    // decode to the bytes above.
    const std::string password_args = R"({"password":"p\u00e4ss w\u00f6rd \ud83d\udd11"})";
    const std::string key_args = R"({"key":"p\u00e4ss w\u00f6rd \ud83d\udd11"})";
};

// There are ten calls but thirteen lines, because a refused call writes a box line before its ok
// answer: two save_db calls without a database and one load_db with the wrong key.
TEST_F(Interop, SessionAnswersThroughTheRunner) {
    const auto result = run_headless(
        documents, call("db_exists") + call("save_db") + call("validate_password", password_args) +
                       call("db_exists") + call("load_db", key_args) + call("save_db") + call("logout") +
                       call("save_db") + call("load_db", R"({"key":"wrong"})") +
                       call("validate_password", R"({"password":"wrong"})"));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(lines_of(result.out),
              (std::vector<std::string>{
                  ok_false,
                  R"({"box":{"title":"Error","text":"No database found","icon":"info"}})",
                  ok_null,
                  ok_true,
                  ok_true,
                  ok_null,
                  ok_null,
                  ok_null,
                  R"({"box":{"title":"Error","text":"No database found","icon":"info"}})",
                  ok_null,
                  R"({"box":{"title":"Error","text":"Unable to load database","icon":"info"}})",
                  ok_null,
                  ok_false,
              }));
    // The debug lines go to standard error in the runner.
    const auto err = lines_of(result.err);
    // Pins how many times the session reached the save path and its lock.
    EXPECT_EQ(std::count(err.begin(), err.end(), "Saving DB into file - now"), 3);
    EXPECT_EQ(std::count(err.begin(), err.end(), "After Mutex"), 3);
    // 12 bytes of nonce, the 17 bytes of {"sections":null} and 16 bytes of tag make 45.
    EXPECT_EQ(read_bytes(vault).size(), 45u);
}

// The given Documents folder does not exist, so the Keldrin folder inside it cannot be made; each
// call then answers with an error box followed by false.
TEST_F(Interop, VaultFolderThatCannotBeCreated) {
    const auto result =
        run_headless(documents / "missing", call("db_exists") + call("validate_password", password_args));
    EXPECT_EQ(
        lines_of(result.out),
        (std::vector<std::string>{
            R"({"box":{"title":"Keldrin - PasswordManager","text":"Unable to create \"Keldrin\" folder","icon":"error"}})",
            ok_false,
            R"({"box":{"title":"Keldrin - PasswordManager","text":"Unable to create \"Keldrin\" folder","icon":"error"}})",
            ok_false,
        }));
    EXPECT_NE(result.err.find("Failed to create directory: "), std::string::npos);
    // Shows the runner did not create the missing parent either.
    EXPECT_FALSE(fs::exists(documents / "missing"));
}

TEST_F(Interop, NodeReadsWhatTheRunnerWrote) {
    const auto result = run_headless(documents, call("validate_password", password_args) +
                                                    call("load_db", key_args) + call("save_db"));
    ASSERT_EQ(lines_of(result.out), (std::vector<std::string>{ok_true, ok_null, ok_null}));
    const auto decrypted = node(node_decrypt, vault, password);
    ASSERT_EQ(decrypted.exit_status, 0) << decrypted.err;
    EXPECT_EQ(decrypted.out, R"({"sections":null})");
    EXPECT_EQ(read_bytes(vault).size(), 45u);
}

// Section 4 has an empty field list and section 5 a null one; both must survive the round trip
// unchanged.
TEST_F(Interop, RunnerReadsWhatNodeWroteAndWritesItBackUnchanged) {
    const std::string json =
        R"({"sections":[{"section_id":0,"section_title":"Mail","fields":[{"field_id":0,"field_title":"User","field_type":"Email","field_value":"anna@example.org","field_order":0},)"
        R"({"field_id":1,"field_title":"Pass \"word\"","field_type":"Password","field_value":"s\u00e9cret\n\u00e4\\","field_order":1}]},)"
        R"({"section_id":4,"section_title":"Empty","fields":[]},{"section_id":5,"section_title":"None","fields":null}]})";
    fs::create_directory(documents / "Keldrin");
    const auto encrypted = node(node_encrypt, vault, password, json);
    ASSERT_EQ(encrypted.exit_status, 0) << encrypted.err;

    // The reader takes the escapes \u00e9 and \u00e4; the writer writes the characters themselves.
    std::string expected = json;
    expected.replace(expected.find("\\u00e9"), 6, "\xc3\xa9");
    expected.replace(expected.find("\\u00e4"), 6, "\xc3\xa4");
    // Runs from the '[' of section 0's field list through the ']' that closes it; the +1 includes
    // that bracket.
    const std::string mail_fields =
        expected.substr(expected.find("[{\"field_id\":0"),
                        expected.find("]},{\"section_id\":4") + 1 - expected.find("[{\"field_id\":0"));

    // The first password lacks the key emoji and must be refused, which shows the whole string is
    // hashed.
    const auto result =
        run_headless(documents, call("validate_password", R"({"password":"p\u00e4ss w\u00f6rd"})") +
                                    call("validate_password", password_args) + call("load_db", key_args) +
                                    call("get_sidebar_data", R"({"search":""})") +
                                    call("get_fields", R"({"sectionId":0})") + call("save_db"));
    // The sidebar lists sections in title order (Empty, Mail, None), not id order, and with null
    // fields.
    EXPECT_EQ(lines_of(result.out),
              (std::vector<std::string>{
                  ok_false, ok_true, ok_null,
                  R"({"ok":true,"value":[{"section_id":4,"section_title":"Empty","fields":null},)"
                  R"({"section_id":0,"section_title":"Mail","fields":null},)"
                  R"({"section_id":5,"section_title":"None","fields":null}]})",
                  R"({"ok":true,"value":)" + mail_fields + "}", ok_null}));

    const std::string runner_file = read_bytes(vault);
    // The runner writes the same 28-byte frame around its own JSON text.
    EXPECT_EQ(runner_file.size(), 28 + expected.size());
    const auto decrypted = node(node_decrypt, vault, password);
    ASSERT_EQ(decrypted.exit_status, 0) << decrypted.err;
    EXPECT_EQ(decrypted.out, expected);
}

} // namespace
} // namespace keldrin
