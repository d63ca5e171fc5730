#include "platform/gtk/keyboard_layout.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <xkbcommon/xkbcommon.h>

namespace keldrin::gtk {
namespace {

struct XkbStateUnref {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using XkbState = std::unique_ptr<xkb_state, XkbStateUnref>;

struct KeyAndLevel {
    xkb_keycode_t keycode = 0;
    xkb_level_index_t level = 0;
};

// The key that the compositor picks for a keysym: the lowest keycode, and its lowest level, that
// carries it on the layout. (mutter stops one short of the highest keycode; so does this.)
std::optional<KeyAndLevel> pick_key(const KeyboardLayout& layout, xkb_keysym_t keysym) {
    const xkb_keycode_t lowest = xkb_keymap_min_keycode(layout.keymap);
    const xkb_keycode_t highest = xkb_keymap_max_keycode(layout.keymap);
    for (xkb_keycode_t keycode = lowest; keycode < highest; ++keycode) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(layout.keymap, keycode, layout.layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count =
                xkb_keymap_key_get_syms_by_level(layout.keymap, keycode, layout.layout, level, &syms);
            for (int i = 0; i < count; ++i)
                if (syms[i] == keysym) return KeyAndLevel{keycode, level};
        }
    }
    return std::nullopt;
}

} // namespace

void XkbContextUnref::operator()(xkb_context* context) const {
    xkb_context_unref(context);
}

void XkbKeymapUnref::operator()(xkb_keymap* keymap) const {
    xkb_keymap_unref(keymap);
}

namespace {

XkbState state_with_locks(const KeyboardLayout& layout, xkb_mod_mask_t locked) {
    XkbState state{xkb_state_new(layout.keymap)};
    if (state) xkb_state_update_mask(state.get(), 0, 0, locked, 0, 0, layout.layout);
    return state;
}

bool types_with_locks(const KeyboardLayout& layout, xkb_mod_mask_t locked, std::uint32_t keysym) {
    if (layout.keymap == nullptr || layout.layout >= xkb_keymap_num_layouts(layout.keymap)) return false;
    const auto key = pick_key(layout, keysym);
    if (!key) return false;

    // The focused application's view of the keys: the same layout and locks, with the level's
    // modifier held.
    XkbState state = state_with_locks(layout, locked);
    if (!state) return false;
    // Past the third level the compositor holds nothing, and the key types its first level.
    if (key->level == 1 || key->level == 2) {
        const auto modifier = pick_key(layout, key->level == 1 ? XKB_KEY_Shift_L : XKB_KEY_ISO_Level3_Shift);
        if (modifier) xkb_state_update_key(state.get(), modifier->keycode, XKB_KEY_DOWN);
    }
    return xkb_state_key_get_one_sym(state.get(), key->keycode) == keysym;
}

bool all_typed(const KeyboardLayout& layout, xkb_mod_mask_t locked, std::span<const std::uint32_t> keysyms) {
    for (const std::uint32_t keysym : keysyms)
        if (!types_with_locks(layout, locked, keysym)) return false;
    return true;
}

// The locks after the compositor has been sent `lock_key` (pressed and let go of, on its first
// level), as the keymap's own actions set them; nothing where the key is not on the layout's first
// level or leaves anything else than locks changed.
std::optional<xkb_mod_mask_t> locks_after_tapping(const KeyboardLayout& layout, xkb_mod_mask_t locked,
                                                  xkb_keysym_t lock_key) {
    const auto key = pick_key(layout, lock_key);
    if (!key || key->level != 0) return std::nullopt;
    XkbState state = state_with_locks(layout, locked);
    if (!state) return std::nullopt;
    xkb_state_update_key(state.get(), key->keycode, XKB_KEY_DOWN);
    xkb_state_update_key(state.get(), key->keycode, XKB_KEY_UP);
    if (xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED) != 0 ||
        xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED) != 0 ||
        xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) != layout.layout)
        return std::nullopt;
    return xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED);
}

} // namespace

bool layout_types(const KeyboardLayout& layout, std::uint32_t keysym) {
    return types_with_locks(layout, 0, keysym);
}

std::expected<LockKeys, std::string> check_layout_types(const KeyboardLayout& layout,
                                                        std::span<const std::uint32_t> keysyms) {
    if (!all_typed(layout, 0, keysyms)) return std::unexpected(std::string(not_on_layout));
    // A latch would change the first key only, and no key takes it away without typing.
    if (layout.latched_mods != 0) return std::unexpected(std::string(locked_keyboard));

    // Lock keys are tried one by one, each kept where it turns a lock off, until the text is typed
    // exactly (Num Lock, which changes the keypad only, thus stays as it is).
    static constexpr xkb_keysym_t lock_keys[] = {XKB_KEY_Caps_Lock, XKB_KEY_Shift_Lock, XKB_KEY_ISO_Level5_Lock,
                                                 XKB_KEY_ISO_Level3_Lock, XKB_KEY_Num_Lock};
    xkb_mod_mask_t locked = layout.locked_mods;
    LockKeys tapped;
    while (!all_typed(layout, locked, keysyms)) {
        bool unlocked = false;
        for (const xkb_keysym_t lock_key : lock_keys) {
            if (std::find(tapped.begin(), tapped.end(), lock_key) != tapped.end()) continue;
            const auto after = locks_after_tapping(layout, locked, lock_key);
            if (!after || *after == locked || (*after & ~locked) != 0) continue;
            locked = *after;
            tapped.push_back(lock_key);
            unlocked = true;
            break;
        }
        if (!unlocked) return std::unexpected(std::string(locked_keyboard));
    }
    // Tapped again in reverse order, they must give the user's locks back exactly.
    for (auto key = tapped.rbegin(); key != tapped.rend(); ++key) {
        const auto after = locks_after_tapping(layout, locked, *key);
        if (!after) return std::unexpected(std::string(locked_keyboard));
        locked = *after;
    }
    if (locked != layout.locked_mods) return std::unexpected(std::string(locked_keyboard));
    return tapped;
}

XkbKeymap keymap_from_names(xkb_context* context, const char* layouts, const char* variants) {
    xkb_rule_names names{};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layouts;
    names.variant = variants;
    names.options = "";
    return XkbKeymap{xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)};
}

} // namespace keldrin::gtk
