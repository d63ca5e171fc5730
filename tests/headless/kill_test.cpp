// The runner is killed at random moments while it streams saves of a 1,000-field vault: every time,
// the vault must still open with its password and hold every change that was answered, and the next
// start must leave no temporary file behind.
#include "support/fakes.h"
#include "support/files.h"
#include "support/process.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <random>
#include <simdjson.h>
#include <string>
#include <vector>

namespace keldrin {
namespace {

using testing::RunningProcess;

constexpr int field_count = 1000;
constexpr int kills = 100;
const std::string password = "kill-test password";

// The vault file as the program writes it: nonce, AES-256-GCM ciphertext, tag, under SHA-256 of the
// password. Made here rather than through 1,000 calls that would each save the growing vault.
std::string sealed_vault(std::string_view json) {
    unsigned char key[32];
    unsigned int key_size = 0;
    EVP_Digest(password.data(), password.size(), key, &key_size, EVP_sha256(), nullptr);
    std::string file(12 + json.size() + 16, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(file.data());
    RAND_bytes(bytes, 12);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, bytes);
    EVP_EncryptUpdate(ctx, bytes + 12, &n, reinterpret_cast<const unsigned char*>(json.data()),
                      static_cast<int>(json.size()));
    EVP_EncryptFinal_ex(ctx, bytes + 12 + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, bytes + 12 + json.size());
    EVP_CIPHER_CTX_free(ctx);
    return file;
}

std::string field_json(int id, std::string_view value) {
    const std::string n = std::to_string(id);
    return R"({"field_id":)" + n + R"(,"field_title":"Field )" + n +
           R"(","field_type":"Text","field_value":")" + std::string(value) + R"(","field_order":)" + n + "}";
}

std::string value_of(int field, int change) {
    return "value " + std::to_string(field) + " after change " + std::to_string(change);
}

// The values of section 0 as the runner gives them, or nothing when the answer is not a field list.
std::optional<std::vector<std::string>> values_in(const std::string& answer) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(answer).get(root)) return std::nullopt;
    simdjson::dom::array fields;
    if (root["value"].get_array().get(fields)) return std::nullopt;
    std::vector<std::string> values;
    for (auto field : fields) {
        std::string_view value;
        if (field["field_value"].get_string().get(value)) return std::nullopt;
        values.emplace_back(value);
    }
    return values;
}

std::vector<std::string> temporary_files(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != "keldrin.crypt.bin") names.push_back(entry.path().filename());
    return names;
}

TEST(RunnerKilled, KeepsEveryAnsweredChangeAndLeavesNoTemporaryFile) {
    testing::TestContext t;
    const auto folder = t.desktop.documents / "Keldrin";
    std::filesystem::create_directory(folder);
    std::string json = R"({"sections":[{"section_id":0,"section_title":"Many","fields":[)";
    std::vector<std::string> values; // what the vault holds after every answered change
    for (int i = 0; i < field_count; ++i) {
        values.push_back(value_of(i, -1));
        json += (i > 0 ? "," : "") + field_json(i, values.back());
    }
    json += "]}]}";
    testing::write_bytes(folder / "keldrin.crypt.bin", sealed_vault(json));

    std::mt19937 random(20240611);
    int change = 0;              // changes sent so far, over all runs
    std::size_t left_before = 0; // temporary files there before the runner was killed
    int leftover_seen = 0;       // kills after which a temporary file was there before the next start
    int unanswered_kept = 0;     // kills whose change in flight was in the vault after all
    std::vector<std::string> unanswered_values; // the vault after the change in flight, if it landed
    for (int kill = 0; kill <= kills; ++kill) {
        if (temporary_files(folder).size() > left_before) ++leftover_seen;
        RunningProcess runner(KELDRIN_HEADLESS_BINARY, {"--documents", t.desktop.documents.string()});
        ASSERT_EQ(runner.call(R"({"cmd":"validate_password","args":{"password":")" + password + "\"}}"),
                  R"({"ok":true,"value":true})")
            << "after kill " << kill;
        ASSERT_EQ(runner.call(R"({"cmd":"load_db","args":{"key":")" + password + "\"}}"),
                  R"({"ok":true,"value":null})");
        const auto held = runner.call(R"({"cmd":"get_fields","args":{"sectionId":0}})");
        ASSERT_TRUE(held);
        const auto held_values = values_in(*held);
        ASSERT_TRUE(held_values) << held->substr(0, 200);
        if (!unanswered_values.empty() && *held_values == unanswered_values) {
            ++unanswered_kept;
            values = unanswered_values;
        }
        ASSERT_TRUE(*held_values == values)
            << "after kill " << kill << ": a change that was answered is lost";
        EXPECT_EQ(temporary_files(folder), std::vector<std::string>{}) << "after kill " << kill;
        if (kill == kills) break;
        left_before = temporary_files(folder).size();

        // A stream of changes, each saved before it is answered; the runner dies at a random moment.
        std::vector<std::vector<std::string>> after; // the vault after each change sent in this run
        for (int i = 0; i < 60; ++i, ++change) {
            const int field = static_cast<int>(random() % field_count);
            const std::string value = value_of(field, change);
            ASSERT_TRUE(runner.send_line(R"({"cmd":"update_field_value","args":{"sectionId":0,"fieldId":)" +
                                         std::to_string(field) + R"(,"newValue":")" + value + "\"}}"));
            after.push_back(after.empty() ? values : after.back());
            after.back()[static_cast<std::size_t>(field)] = value;
        }
        const auto moment = std::chrono::microseconds(random() % 60'000);
        const auto deadline = std::chrono::steady_clock::now() + moment;
        int answered = 0;
        while (const auto line = runner.read_line_before(deadline))
            if (line->starts_with(R"({"ok":true)")) ++answered;
        runner.kill_and_reap(SIGKILL);
        // Answers already written but not yet read count as answered too.
        while (const auto line = runner.read_line())
            if (line->starts_with(R"({"ok":true)")) ++answered;
        if (answered > 0) values = after[static_cast<std::size_t>(answered - 1)];
        unanswered_values =
            answered < static_cast<int>(after.size()) ? after[static_cast<std::size_t>(answered)] : values;
    }
    std::cout << "[ kills    ] " << kills << " kills; a temporary file was left by " << leftover_seen
              << "; the change in flight had landed after " << unanswered_kept << "\n";
}

} // namespace
} // namespace keldrin
