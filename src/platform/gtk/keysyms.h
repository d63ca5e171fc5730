#pragma once

#include "common/secret_string.h"
#include "platform/desktop.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace keldrin::gtk {

inline constexpr std::uint32_t return_keysym = 0xff0d;
inline constexpr std::uint32_t tab_keysym = 0xff09;
inline constexpr std::uint32_t unicode_keysym_base = 0x01000000;

// The X keysym that a key event presses or releases, the same for typing on X11 and on Wayland:
// Return 0xff0d, Tab 0xff09, a character the keysym that keyboards give it (libxkbcommon's rule:
// `a` is 0x61, `€` EuroSign 0x20ac, `→` rightarrow 0x08fd, `ж` Cyrillic_zhe 0x06d6), or 0x01000000
// plus its code point where no keysym was ever named for it (an emoji). A control character (a
// carriage return, a backspace, an escape, a delete) is always the latter: sent as what the
// keyboard's Return, BackSpace, Escape or Delete key is, it would edit the text instead of adding
// to it. NUL, surrogates and anything past U+10FFFF have none.
std::optional<std::uint32_t> keysym_for(const platform::KeyEvent& event);

// The keysyms of the pressed keys, in order; nothing when one of them has no keysym. They spell
// out the typed text, so their memory is wiped when freed.
using Keysyms = std::vector<std::uint32_t, WipingAllocator<std::uint32_t>>;
std::optional<Keysyms> pressed_keysyms(std::span<const platform::KeyEvent> events);

} // namespace keldrin::gtk
