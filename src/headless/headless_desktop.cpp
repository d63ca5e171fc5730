/*
 * Plays the desktop and the window for a run without a screen. HeadlessDesktop turns each message
 * box, clipboard copy, typed key sequence and opened link into one JSON line on its output stream.
 * SimulatedWindow keeps its geometry and visibility in fields and marks itself touched on every
 * call, so the caller can print its state afterwards. xdg_documents_folder finds the Documents
 * folder from the XDG user-dirs file when no folder was given.
 */
#include "headless/headless_desktop.h"

#include "database/keldrin/records_json.h"
#include "platform/utf8.h"

#include <cstdlib>
#include <fstream>
#include <utility>

namespace keldrin::headless {
namespace {

std::string_view icon_name(platform::MessageIcon icon) {
    switch (icon) {
    case platform::MessageIcon::Error:
        return "error";
    case platform::MessageIcon::Warning:
        return "warning";
    case platform::MessageIcon::Info:
        return "info";
    }
    // Reached only for a value outside the three enumerators.
    return "info";
}

// Writes one single-key JSON object per line; for key open and the text a"b it writes
// {"open":"a\"b"} and a line feed.
void write_line(std::ostream& out, std::string_view key, std::string_view text) {
    SecretString line = "{\"";
    line += key;
    line += "\":";
    write_json_string(line, text);
    line += "}\n";
    out << line.view();
}

} // namespace

void HeadlessDesktop::show_message(std::string_view title, std::string_view text,
                                   platform::MessageIcon icon) {
    SecretString line = "{\"box\":{\"title\":";
    write_json_string(line, title);
    line += ",\"text\":";
    write_json_string(line, text);
    line += ",\"icon\":\"";
    line += icon_name(icon);
    line += "\"}}\n";
    m_out << line.view();
}

std::expected<void, std::string> HeadlessDesktop::put_on_clipboard(std::string_view text) {
    write_line(m_out, "clipboard", text);
    return {};
}

std::expected<void, std::string>
HeadlessDesktop::send_key_events(std::span<const platform::KeyEvent> events) {
    SecretString typed;
    for (const auto& event : events) {
        // Releases add nothing, so pressing a, releasing it and pressing Return types a and a line
        // feed, written escaped as \n in the one typed line.
        if (!event.press) continue;
        switch (event.key) {
        case platform::KeyEvent::Key::Return:
            typed += '\n';
            break;
        case platform::KeyEvent::Key::Tab:
            typed += '\t';
            break;
        case platform::KeyEvent::Key::Character:
            platform::append_utf8(typed, event.character);
            break;
        }
    }
    write_line(m_out, "typed", typed);
    return {};
}

void HeadlessDesktop::open_link(std::string_view link) {
    write_line(m_out, "open", link);
}

std::expected<std::filesystem::path, std::string> HeadlessDesktop::documents_folder() {
    // A folder given to the constructor wins over the one the environment names.
    if (!m_documents.empty()) return m_documents;
    return xdg_documents_folder();
}

std::expected<platform::Point, std::string> SimulatedWindow::inner_position() {
    // Reads mark the window touched too, so a command that only queries it still leads to a
    // printed state.
    m_touched = true;
    return m_position;
}

std::expected<platform::Size, std::string> SimulatedWindow::inner_size() {
    m_touched = true;
    return m_size;
}

std::expected<void, std::string> SimulatedWindow::set_resizable(bool resizable) {
    m_touched = true;
    m_resizable = resizable;
    return {};
}

std::expected<void, std::string> SimulatedWindow::set_position(platform::Point outer_position) {
    m_touched = true;
    m_position = outer_position; // no frame: the client area sits at the outer corner
    return {};
}

std::expected<void, std::string> SimulatedWindow::set_inner_size(platform::Size size) {
    m_touched = true;
    m_size = size;
    return {};
}

std::expected<void, std::string> SimulatedWindow::show() {
    m_touched = true;
    m_visible = true;
    return {};
}

std::expected<void, std::string> SimulatedWindow::hide() {
    m_touched = true;
    m_visible = false;
    return {};
}

void SimulatedWindow::write_state(std::ostream& out) const {
    out << "{\"window\":{\"x\":" << m_position.x << ",\"y\":" << m_position.y << ",\"width\":" << m_size.width
        << ",\"height\":" << m_size.height << ",\"resizable\":" << (m_resizable ? "true" : "false")
        << ",\"visible\":" << (m_visible ? "true" : "false") << "}}\n";
}

std::expected<std::filesystem::path, std::string> xdg_documents_folder() {
    const char* home_env = std::getenv("HOME");
    // An unset or empty HOME is the only error this function returns.
    if (home_env == nullptr || *home_env == '\0') return std::unexpected(std::string("HOME is not set"));
    const std::filesystem::path home = home_env;

    const char* config_env = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
    const std::filesystem::path config =
        config_env != nullptr && *config_env == '/' ? std::filesystem::path(config_env) : home / ".config";
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(dirs, line)) {
        // The length check keeps a line that is only the key from using the key's own quote as the
        // closing one.
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // For $HOME/Docs, dropping the first five characters leaves /Docs, whose relative part
        // Docs is joined to HOME.
        if (value.starts_with("$HOME")) return home / std::filesystem::path(value.substr(5)).relative_path();
        if (value.starts_with('/')) return std::filesystem::path(value);
    }
    // A missing file, or no usable line, leads here; otherwise the first usable line wins.
    return home / "Documents";
}

} // namespace keldrin::headless
