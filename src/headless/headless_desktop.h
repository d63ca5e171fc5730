#pragma once

#include "platform/desktop.h"
#include "platform/window.h"

#include <filesystem>
#include <ostream>
#include <utility>

namespace keldrin::headless {

// Stands in for the desktop: every effect becomes one JSON line on `out`, and message boxes are
// dismissed at once.
class HeadlessDesktop final : public platform::Desktop {
public:
    HeadlessDesktop(std::ostream& out, std::filesystem::path documents)
        : m_out(out), m_documents(std::move(documents)) {}

    void show_message(std::string_view title, std::string_view text, platform::MessageIcon icon) override;
    std::expected<void, std::string> put_on_clipboard(std::string_view text) override;
    std::expected<void, std::string> send_key_events(std::span<const platform::KeyEvent> events) override;
    void open_link(std::string_view link) override;
    std::expected<std::filesystem::path, std::string> documents_folder() override;

private:
    std::ostream& m_out;
    std::filesystem::path m_documents;
};

// A window that cannot fail: client area at (100, 100), 800 x 600, resizable, hidden, no frame.
class SimulatedWindow final : public platform::Window {
public:
    std::expected<platform::Point, std::string> inner_position() override;
    std::expected<platform::Size, std::string> inner_size() override;
    std::expected<void, std::string> set_resizable(bool resizable) override;
    std::expected<void, std::string> set_position(platform::Point outer_position) override;
    std::expected<void, std::string> set_inner_size(platform::Size size) override;
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> hide() override;

    // Whether a command has used the window since the last call, which clears the mark.
    bool take_touched() { return std::exchange(m_touched, false); }
    void write_state(std::ostream& out) const;

private:
    platform::Point m_position{100, 100};
    platform::Size m_size{800, 600};
    bool m_resizable = true;
    bool m_visible = false;
    bool m_touched = false;
};

// The Documents folder as the desktop names it: XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
std::expected<std::filesystem::path, std::string> xdg_documents_folder();

} // namespace keldrin::headless
