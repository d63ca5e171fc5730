/*
 * Maps key events to the X keysyms a compositor is sent: Return and Tab take fixed keysyms, a
 * character takes libxkbcommon's keysym or else its code point in the Unicode keysym range, and
 * pressed_keysyms runs keysym_for over every event, keeping the presses in order.
 */
#include "platform/gtk/keysyms.h"

#include <xkbcommon/xkbcommon.h>

namespace keldrin::gtk {

std::optional<std::uint32_t> keysym_for(const platform::KeyEvent& event) {
    switch (event.key) {
    case platform::KeyEvent::Key::Return:
        return return_keysym;
    case platform::KeyEvent::Key::Tab:
        return tab_keysym;
    case platform::KeyEvent::Key::Character:
        break;
    }
    const char32_t code = event.character;
    if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
    const bool control = code < 0x20 || (code >= 0x7f && code < 0xa0);
    if (!control)
        if (const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(code));
            keysym != XKB_KEY_NoSymbol)
            return keysym;
    // libxkbcommon names no keysym for the noncharacters (U+FDD0, U+FFFE, …); they are typed as
    // themselves all the same.
    return unicode_keysym_base + static_cast<std::uint32_t>(code);
}

std::optional<Keysyms> pressed_keysyms(std::span<const platform::KeyEvent> events) {
    Keysyms keysyms;
    // Sized for presses and releases in pairs: 10 events reserve 6 slots, enough for 5 presses
    // without growing.
    keysyms.reserve(events.size() / 2 + 1);
    for (const platform::KeyEvent& event : events) {
        const auto keysym = keysym_for(event);
        // A release without a keysym fails the whole list too, though releases are never kept.
        if (!keysym) return std::nullopt;
        if (event.press) keysyms.push_back(*keysym);
    }
    return keysyms;
}

} // namespace keldrin::gtk
