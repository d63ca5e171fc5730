// The command handler, fed the page's calls. Each input is a short script: up to eight lines, each
// one call's JSON text, run in order like the headless runner's input. Every script starts from the
// same unlocked vault of four sections, whose file lives in a temporary Documents folder (on tmpfs
// where there is one, so that saves stay cheap). After every call:
// - the answer is valid JSON, and a failure answer a JSON string; text that is not a call has a reason;
// - if the call replaced the vault file, the file decrypts under the vault's key and holds exactly the
//   vault of the session, and nothing else is left in its folder.
#include "commands/command_table.h"
#include "vault/records_json.h"
#include "vault/vault_file.h"
#include "vault/vault_key.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <simdjson.h>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using keldrin::CommandContext;
using keldrin::Keldrin;
namespace platform = keldrin::platform;

constexpr std::string_view password = "fuzz-password";
constexpr std::size_t max_calls = 8;

[[noreturn]] void fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Takes every effect and shows nothing; the Documents folder is the temporary one.
class QuietDesktop : public platform::Desktop {
public:
    fs::path documents;

    void show_message(std::string_view, std::string_view, platform::MessageIcon) override {}
    std::expected<void, std::string> put_on_clipboard(std::string_view) override { return {}; }
    std::expected<void, std::string> send_key_events(std::span<const platform::KeyEvent>) override {
        return {};
    }
    void open_link(std::string_view) override {}
    std::expected<fs::path, std::string> documents_folder() override { return documents; }
};

// A window with no frame that keeps its geometry.
class QuietWindow : public platform::Window {
public:
    platform::Point position{100, 100};
    platform::Size size{800, 600};

    std::expected<platform::Point, std::string> inner_position() override { return position; }
    std::expected<platform::Size, std::string> inner_size() override { return size; }
    std::expected<void, std::string> set_resizable(bool) override { return {}; }
    std::expected<void, std::string> set_position(platform::Point value) override {
        position = value;
        return {};
    }
    std::expected<void, std::string> set_inner_size(platform::Size value) override {
        size = value;
        return {};
    }
    std::expected<void, std::string> show() override { return {}; }
    std::expected<void, std::string> hide() override { return {}; }
};

// The system's I/O, counting the moves that put a new vault file in place.
class CountingFileIo : public keldrin::FileIo {
public:
    int moves = 0;

    int rename(const char* from, const char* to) override {
        ++moves;
        return FileIo::rename(from, to);
    }
    int rename_no_replace(const char* from, const char* to) override {
        ++moves;
        return FileIo::rename_no_replace(from, to);
    }
};

fs::path make_documents_folder() {
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    pattern += "/keldrin-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("no temporary folder", pattern);
    return pattern;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Harness {
public:
    Harness() {
        desktop.documents = make_documents_folder();
        context.file_io = &io;
        vault_path = desktop.documents / keldrin::vault_folder_name / keldrin::vault_file_name;

        // The first password creates the vault; then four sections: fields absent, three fields,
        // an empty field list, one field.
        const std::string_view setup[] = {
            R"({"cmd":"load_db","args":{"key":"fuzz-password"}})",
            R"({"cmd":"add_new_section","args":{"sectionName":"Mail"}})",
            R"({"cmd":"add_new_section","args":{"sectionName":"Bank"}})",
            R"({"cmd":"add_field","args":{"sectionId":1,"fieldTitle":"User","fieldValue":"anna","fieldType":"Text"}})",
            R"({"cmd":"add_field","args":{"sectionId":1,"fieldTitle":"PIN","fieldValue":"1234","fieldType":"Password"}})",
            R"({"cmd":"add_field","args":{"sectionId":1,"fieldTitle":"Site","fieldValue":"https://bank.example","fieldType":"Url"}})",
            R"({"cmd":"add_new_section","args":{"sectionName":"Old"}})",
            R"({"cmd":"add_field","args":{"sectionId":2,"fieldTitle":"Gone","fieldValue":"x","fieldType":"Notes"}})",
            R"({"cmd":"delete_field","args":{"sectionId":2,"fieldId":0}})",
            R"({"cmd":"add_new_section","args":{"sectionName":"Wi-Fi"}})",
            R"({"cmd":"add_field","args":{"sectionId":3,"fieldTitle":"Key","fieldValue":"tab\tnew\nline","fieldType":"Split"}})",
        };
        for (std::string_view call : setup) {
            auto answer = keldrin::handle_call_json(context, window, call);
            if (!answer || !answer->ok) fail("setup call failed", call);
        }
        auto vault = context.session.lock_vault();
        if (!vault->has_value() || !(*vault)->sections || (*vault)->sections->size() != 4)
            fail("setup", "the vault is not as built");
        pristine = **vault;
        vault.unlock();
        pristine_image = read_bytes(vault_path);
        if (pristine_image.empty()) fail("setup", "no vault file");
    }
    ~Harness() {
        std::error_code ignored;
        fs::remove_all(desktop.documents, ignored);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    void run(std::string_view script) {
        std::size_t calls = 0;
        while (!script.empty() && calls < max_calls) {
            const std::size_t end = script.find('\n');
            const std::string_view line = script.substr(0, end);
            script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
            if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
            ++calls;
            run_call(line);
        }
        reset();
    }

private:
    void run_call(std::string_view call) {
        const int moves_before = io.moves;
        auto answer = keldrin::handle_call_json(context, window, call);
        if (!answer) {
            if (answer.error().empty()) fail("a call was refused without a reason", call);
        } else {
            check_answer(*answer);
        }
        if (io.moves != moves_before) check_file();
    }

    void check_answer(const platform::Answer& answer) {
        const simdjson::padded_string json(answer.json.view());
        simdjson::dom::element value;
        if (parser.parse(json).get(value) != simdjson::SUCCESS) fail("the answer is not JSON", answer.json);
        if (!answer.ok && !value.is_string()) fail("a failure answer is not a string", answer.json);
    }

    void check_file() {
        auto stored = keldrin::read_vault_file(vault_path, key, keldrin::system_file_io());
        if (!stored) fail("the vault file does not load", stored.error());
        {
            auto vault = context.session.lock_vault();
            if (!vault->has_value()) fail("the file was written", "with no vault in the session");
            if (*stored != **vault) fail("the file holds other records", keldrin::to_json(*stored).view());
        }
        int entries = 0;
        for (const auto& entry : fs::directory_iterator(vault_path.parent_path())) {
            (void)entry;
            ++entries;
        }
        if (entries != 1) fail("the vault folder holds more than the vault", std::to_string(entries));
    }

    // Back to the state every script starts from.
    void reset() {
        if (io.moves != 0) {
            std::ofstream out(vault_path, std::ios::binary | std::ios::trunc);
            out.write(pristine_image.data(), static_cast<std::streamsize>(pristine_image.size()));
            if (!out.flush()) fail("reset", "the vault file could not be restored");
            io.moves = 0;
        }
        auto vault = context.session.lock_vault();
        auto key_slot = context.session.lock_key();
        *vault = pristine;
        *key_slot = key;
        window = QuietWindow{};
    }

    QuietDesktop desktop;
    QuietWindow window;
    CountingFileIo io;
    std::ostream quiet{nullptr};
    CommandContext context{desktop, keldrin::DebugLog{quiet, quiet}, {}};
    fs::path vault_path;
    const keldrin::VaultKey key = keldrin::key_from_password(password);
    Keldrin pristine;
    std::string pristine_image;
    simdjson::dom::parser parser;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
