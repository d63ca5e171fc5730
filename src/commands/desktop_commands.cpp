/*
 * Carries out the desktop commands that send text out of the app, to the clipboard or typed as key
 * events. key_events_for_text turns the text into press and release pairs, and remote_type_text
 * sends and then wipes them. Both commands log the detailed error and show the user a fixed
 * message.
 */
#include "commands/desktop_commands.h"

#include "common/secret_string.h"
#include "common/utf8.h"

#include <cstdint>

namespace keldrin {
namespace {

using platform::KeyEvent;

void wipe_events(std::vector<KeyEvent>& events) {
    // The events spell out the typed text, which is usually a secret.
    wipe_bytes(events.data(), events.size() * sizeof(KeyEvent));
    events.clear();
}

} // namespace

std::expected<std::vector<KeyEvent>, std::string> key_events_for_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("the text holds a NUL character"));
    std::vector<KeyEvent> events;
    // A code point takes at least one byte, so twice the byte count covers every event; no
    // reallocation leaves a freed, unwiped copy of earlier events.
    events.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto code = utf8::next(text, i);
        if (!code) {
            wipe_events(events);
            return std::unexpected(std::string("the text is not valid UTF-8"));
        }
        const KeyEvent::Key key = *code == U'\n'   ? KeyEvent::Key::Return
                                  : *code == U'\t' ? KeyEvent::Key::Tab
                                                   : KeyEvent::Key::Character;
        // Return and Tab carry character 0; only Character events name their code point.
        const char32_t character = key == KeyEvent::Key::Character ? *code : 0;
        events.push_back({key, character, true});
        events.push_back({key, character, false});
    }
    return events;
}

void clipboard_copy(CommandContext& context, std::string_view text) {
    auto copied = context.desktop.put_on_clipboard(text);
    if (copied) return;
    context.log.out("Error copying to clipboard: " + copied.error());
    context.report_error("Error copying to clipboard");
}

void remote_type_text(CommandContext& context, std::string_view text) {
    auto events = key_events_for_text(text);
    std::expected<void, std::string> typed;
    if (!events) {
        typed = std::unexpected(events.error());
    } else if (!events->empty()) {
        typed = context.desktop.send_key_events(*events);
        wipe_events(*events);
    }
    if (typed) return;
    context.log.out("Error typing text: " + typed.error());
    context.report_error("Error typing text");
}

} // namespace keldrin
