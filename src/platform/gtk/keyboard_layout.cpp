#include "platform/gtk/keyboard_layout.h"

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

bool layout_types(const KeyboardLayout& layout, std::uint32_t keysym) {
    if (layout.keymap == nullptr || layout.layout >= xkb_keymap_num_layouts(layout.keymap)) return false;
    const auto key = pick_key(layout, keysym);
    if (!key) return false;

    // The focused application's view of the keys: the same layout, with the level's modifier held.
    XkbState state{xkb_state_new(layout.keymap)};
    if (!state) return false;
    xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, layout.layout);
    // Past the third level the compositor holds nothing, and the key types its first level.
    if (key->level == 1 || key->level == 2) {
        const auto modifier = pick_key(layout, key->level == 1 ? XKB_KEY_Shift_L : XKB_KEY_ISO_Level3_Shift);
        if (modifier) xkb_state_update_key(state.get(), modifier->keycode, XKB_KEY_DOWN);
    }
    return xkb_state_key_get_one_sym(state.get(), key->keycode) == keysym;
}

std::expected<void, std::string> check_layout_types(const KeyboardLayout& layout,
                                                    std::span<const std::uint32_t> keysyms) {
    for (const std::uint32_t keysym : keysyms)
        if (!layout_types(layout, keysym)) return std::unexpected(std::string(not_on_layout));
    return {};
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
