#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace keldrin::gtk {

struct XkbContextUnref {
    void operator()(xkb_context* context) const;
};
using XkbContext = std::unique_ptr<xkb_context, XkbContextUnref>;
struct XkbKeymapUnref {
    void operator()(xkb_keymap* keymap) const;
};
using XkbKeymap = std::unique_ptr<xkb_keymap, XkbKeymapUnref>;

// One layout (XKB group) of a keymap: the keys that the desktop's keyboard has at the moment, and
// the modifiers that are locked (Caps Lock, Num Lock, …) or latched on it.
struct KeyboardLayout {
    xkb_keymap* keymap = nullptr;
    std::uint32_t layout = 0;
    std::uint32_t locked_mods = 0;
    std::uint32_t latched_mods = 0;
};

// Whether a compositor that is sent `keysym` types it on this layout, with nothing locked. A compositor types a keysym
// by pressing a key of the active layout that carries it: the first such key and level (lowest
// keycode first), with Shift for the second level and the AltGr key (ISO_Level3_Shift) for the
// third; a keysym on no key of the layout, or only where neither reaches, is dropped or typed as
// another character. That is GNOME's rule (mutter), and so the one that the desktop's
// RemoteDesktop portal types by; the answer is true only where the focused application, reading
// those keys on the same layout, gets back exactly `keysym`.
bool layout_types(const KeyboardLayout& layout, std::uint32_t keysym);

// The description given when a text cannot be typed exactly. It names no character: the text is
// usually a secret.
inline constexpr std::string_view not_on_layout =
    "a character of the text is not on the keyboard layout, so none of it was typed";

// Given when a modifier is latched, or a locked one changes what the keys type and no key of the
// layout turns it off and on again.
inline constexpr std::string_view locked_keyboard =
    "a lock or latch on the keyboard changes what the keys type and cannot be undone for the typing, so none of "
    "the text was typed";

// The lock keys (their keysyms: Caps_Lock, Num_Lock, …) that a compositor is sent before the text,
// and again in reverse order after it: each turns off a lock that would change what the keys type
// (Caps Lock turns a lower-case key into a capital), and tapping them again gives the user's
// locks back exactly.
using LockKeys = std::vector<std::uint32_t>;

// Every keysym typed exactly in the layout's state once the lock keys have been tapped, or the
// reason why not: not_on_layout for a keysym that the layout does not type even with nothing
// locked, locked_keyboard for a state that cannot be undone.
std::expected<LockKeys, std::string> check_layout_types(const KeyboardLayout& layout,
                                                        std::span<const std::uint32_t> keysyms);

// A keymap built from XKB names ("de", "ru", "us,ru"), as a desktop configured with them gives it.
XkbKeymap keymap_from_names(xkb_context* context, const char* layouts, const char* variants = "");

} // namespace keldrin::gtk
