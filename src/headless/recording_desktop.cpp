/*
 * Records desktop effects instead of performing them. Every message box, clipboard copy, typed key
 * sequence and opened link becomes one JSON line on the stream given to the constructor, with each
 * line built in a SecretString. Each call that can report failure returns success.
 */
#include "headless/recording_desktop.h"

#include "common/json_text.h"
#include "common/utf8.h"
#include "platform/linux/documents_folder.h"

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
    // Only a value outside the three enumerators reaches this.
    return "info";
}

void write_line(std::ostream& out, std::string_view key, std::string_view text) {
    SecretString line = "{\"";
    line += key;
    line += "\":";
    write_json_string(line, text);
    line += "}\n";
    out << line.view();
}

} // namespace

void RecordingDesktop::show_message(std::string_view title, std::string_view text,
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

std::expected<void, std::string> RecordingDesktop::put_on_clipboard(std::string_view text) {
    write_line(m_out, "clipboard", text);
    return {};
}

std::expected<void, std::string>
RecordingDesktop::send_key_events(std::span<const platform::KeyEvent> events) {
    SecretString typed;
    for (const auto& event : events) {
        // Only presses add text: Return gives a line feed, Tab a tab and characters their UTF-8
        // bytes, all sent as one typed line.
        if (!event.press) continue;
        switch (event.key) {
        case platform::KeyEvent::Key::Return:
            typed += '\n';
            break;
        case platform::KeyEvent::Key::Tab:
            typed += '\t';
            break;
        case platform::KeyEvent::Key::Character:
            utf8::append(typed, event.character);
            break;
        }
    }
    write_line(m_out, "typed", typed);
    return {};
}

void RecordingDesktop::open_link(std::string_view link) {
    write_line(m_out, "open", link);
}

std::expected<std::filesystem::path, std::string> RecordingDesktop::documents_folder() {
    // An empty folder from the constructor defers to platform::documents_folder.
    if (!m_documents.empty()) return m_documents;
    return platform::documents_folder();
}

} // namespace keldrin::headless
