#pragma once

#include "commands/command_context.h"
#include "platform/desktop.h"
#include "platform/window.h"
#include "support/lock_probe.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace keldrin::testing {

struct ShownMessage {
    std::string title;
    std::string text;
    platform::MessageIcon icon;
    friend bool operator==(const ShownMessage&, const ShownMessage&) = default;
};

// Records every desktop effect; each service can be told to fail.
class FakeDesktop : public platform::Desktop {
public:
    std::vector<ShownMessage> messages;
    std::vector<std::string> clipboard;
    std::vector<std::vector<platform::KeyEvent>> key_batches;
    std::vector<std::string> opened_links;
    int primary_selection_clears = 0;
    std::filesystem::path documents;
    std::optional<std::string> clipboard_error;
    std::optional<std::string> typing_error;
    std::optional<std::string> documents_error;
    // Called while a message box is "open", to check that no lock is held meanwhile.
    std::function<void()> on_message;

    void show_message(std::string_view title, std::string_view text, platform::MessageIcon icon) override {
        if (on_message) on_message();
        messages.push_back({std::string(title), std::string(text), icon});
    }
    [[nodiscard]] std::expected<void, std::string> put_on_clipboard(std::string_view text) override {
        if (clipboard_error) return std::unexpected(*clipboard_error);
        clipboard.emplace_back(text);
        return {};
    }
    [[nodiscard]] std::expected<void, std::string>
    send_key_events(std::span<const platform::KeyEvent> events) override {
        if (typing_error) return std::unexpected(*typing_error);
        key_batches.emplace_back(events.begin(), events.end());
        return {};
    }
    void clear_primary_selection() override { ++primary_selection_clears; }
    void open_link(std::string_view link) override { opened_links.emplace_back(link); }
    [[nodiscard]] std::expected<std::filesystem::path, std::string> documents_folder() override {
        if (documents_error) return std::unexpected(*documents_error);
        return documents;
    }
};

// A window whose every operation can be told to fail; it keeps a frame-less geometry.
class FakeWindow : public platform::Window {
public:
    platform::Point position{100, 100};
    platform::Size size{800, 600};
    bool resizable = true;
    bool visible = false;
    std::vector<std::string> calls; // operation names in call order
    std::string fail_at;            // operation name that fails, empty for none

    [[nodiscard]] std::expected<platform::Point, std::string> inner_position() override {
        if (!step("inner_position")) return std::unexpected(std::string("refused"));
        return position;
    }
    [[nodiscard]] std::expected<platform::Size, std::string> inner_size() override {
        if (!step("inner_size")) return std::unexpected(std::string("refused"));
        return size;
    }
    [[nodiscard]] std::expected<void, std::string> set_resizable(bool value) override {
        return apply("set_resizable", [&] { resizable = value; });
    }
    [[nodiscard]] std::expected<void, std::string> set_position(platform::Point value) override {
        return apply("set_position", [&] { position = value; });
    }
    [[nodiscard]] std::expected<void, std::string> set_inner_size(platform::Size value) override {
        return apply("set_inner_size", [&] { size = value; });
    }
    [[nodiscard]] std::expected<void, std::string> show() override {
        return apply("show", [&] { visible = true; });
    }
    [[nodiscard]] std::expected<void, std::string> hide() override {
        return apply("hide", [&] { visible = false; });
    }

private:
    bool step(const std::string& name) {
        calls.push_back(name);
        return fail_at != name;
    }
    template <typename F> std::expected<void, std::string> apply(const std::string& name, F change) {
        if (!step(name)) return std::unexpected(std::string("refused"));
        change();
        return {};
    }
};

// A command context over a fake desktop whose Documents folder is a fresh temporary folder, with the
// debug lines captured.
struct TestContext {
    FakeDesktop desktop;
    std::ostringstream out;
    std::ostringstream err;
    CommandContext context{desktop, DebugLog{out, err}, {}};
    // Runs at every message box unless a test puts its own hook in.
    LockProbe lock_probe{context.session};

    TestContext();
    ~TestContext();
    TestContext(const TestContext&) = delete;
    TestContext& operator=(const TestContext&) = delete;

    std::filesystem::path vault_path() const { return desktop.documents / "Keldrin" / "keldrin.crypt.bin"; }
    // Debug lines written so far, and clears them.
    std::vector<std::string> take_out_lines();
    std::vector<std::string> take_err_lines();
};

} // namespace keldrin::testing
