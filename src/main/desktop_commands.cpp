/*
 * Turns text into simulated key presses and puts text on the clipboard for the page's commands,
 * reporting any failure to the log and to the user through a message box. key_events_for_text
 * validates the UTF-8 one code point at a time with next_code_point and builds a press and a
 * release for each. remote_type_text sends those events through the backend's desktop and wipes
 * them afterwards, since they spell out the typed text.
 */
#include "main/desktop_commands.h"

#include "database/keldrin/secret_string.h"
#include "main/window_commands.h"

#include <cstdint>

namespace keldrin {
namespace {

using platform::KeyEvent;

// Decodes one UTF-8 sequence at `text[i]`, advancing `i`; refuses overlong forms, surrogates, code
// points past U+10FFFF and cut-off sequences.
std::expected<char32_t, std::string> next_code_point(std::string_view text, std::size_t& i) {
    const auto invalid = [] { return std::unexpected(std::string("the text is not valid UTF-8")); };
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xe0) == 0xc0) {
        // For é, bytes 0xC3 0xA9: length is 2 and code starts as 0x03. The loop makes (0x03 << 6)
        // | 0x29 = 0xE9, which passes every check.
        length = 2, code = lead & 0x1f, smallest = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, code = lead & 0x0f, smallest = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
        return invalid();
    }
    // Requires i < text.size() on entry. A lead byte that promises more bytes than remain is
    // refused.
    if (text.size() - i < length) return invalid();
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<std::uint8_t>(text[i + k]);
        if ((byte & 0xc0) != 0x80) return invalid();
        code = (code << 6) | (byte & 0x3f);
    }
    // smallest rejects overlong forms; for example, 0xC0 0x80 decodes to 0, which is below 0x80.
    if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return invalid();
    i += length;
    return code;
}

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
    // Every code point takes at least one byte and yields two events, so twice the byte count is
    // enough and push_back never reallocates, which would release an unwiped buffer.
    events.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        auto code = next_code_point(text, i);
        if (!code) {
            // The events built before the bad sequence are wiped as well.
            wipe_events(events);
            return std::unexpected(code.error());
        }
        const KeyEvent::Key key = *code == U'\n'   ? KeyEvent::Key::Return
                                  : *code == U'\t' ? KeyEvent::Key::Tab
                                                   : KeyEvent::Key::Character;
        // Return and Tab carry character 0; only Character keys carry a code point.
        const char32_t character = key == KeyEvent::Key::Character ? *code : 0;
        events.push_back({key, character, true});
        events.push_back({key, character, false});
    }
    return events;
}

void clipboard_copy(Backend& backend, std::string_view text) {
    auto copied = backend.desktop.put_on_clipboard(text);
    if (copied) return;
    backend.log.out("Error copying to clipboard: " + copied.error());
    msg_box(backend, "Error copying to clipboard", "error");
}

void remote_type_text(Backend& backend, std::string_view text) {
    auto events = key_events_for_text(text);
    std::expected<void, std::string> typed;
    // Empty text yields no events, and typed keeps its default value, which is success, so nothing
    // is sent or reported.
    if (!events) {
        typed = std::unexpected(events.error());
    } else if (!events->empty()) {
        typed = backend.desktop.send_key_events(*events);
        // The events are wiped whether or not sending succeeded.
        wipe_events(*events);
    }
    if (typed) return;
    backend.log.out("Error typing text: " + typed.error());
    msg_box(backend, "Error typing text", "error");
}

} // namespace keldrin
