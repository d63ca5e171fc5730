#pragma once

#include "platform/desktop.h"

#include <expected>
#include <span>
#include <string>

namespace keldrin::gtk {

// Types into whatever window has the keyboard focus on an X11 display, through XTest key events
// sent by libxdo (the events that GTK applications accept, unlike sent ones).
//
// Each key goes out as its keysym (keysyms.h). A keysym on the keyboard map is typed on its key,
// with the modifiers and group that reach it; one that is not, through a spare keycode that libxdo
// lends it for the moment. So any character with a keysym can be typed, whatever the layout; what
// the focused application makes of a keysym is its own affair.
//
// Whatever state the user left the keyboard in (Caps Lock, Num Lock or any other lock, a latched
// modifier, another layout's group, a modifier key held down through XTest) is set aside while
// the keys go out and given back exactly afterwards. A modifier key that the user's own keyboard
// still holds cannot be let go of from here: it is waited for briefly, then the text is refused.
class X11Keyboard {
public:
    // Presses and releases the keys of `events` in order on the display named by DISPLAY. Refused
    // before the first key: a key with no keysym, no X11 display, a keysym that is not on the
    // keyboard map where the map has no spare keycode to lend, or a modifier key held down.
    static std::expected<void, std::string> send(std::span<const platform::KeyEvent> events);
};

} // namespace keldrin::gtk
