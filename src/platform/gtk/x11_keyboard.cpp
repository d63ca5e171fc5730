#include "platform/gtk/x11_keyboard.h"

#include "platform/gtk/keysyms.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" {
#include <xdo.h>
}
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon.h>

namespace keldrin::gtk {
namespace {

// A client that reads the keyboard map late loses a character typed through a lent keycode;
// 12 ms between keys lost some in xterm, 50 ms none. (Spent as libxdo spends the delay it is
// given for a text: a quarter after the press, a quarter after the release.)
constexpr useconds_t key_pause_us = 50'000 / 4;
// A lent keycode: the client must have read the new mapping before the key arrives (a GTK window
// lost the first such key of a text otherwise), and must have read the key before the keycode is
// taken back.
constexpr useconds_t lent_key_pause_us = 100'000;
// A modifier key that the user still holds when typing starts (Alt after Alt+Tab) is waited for
// this long before the text is refused.
constexpr int held_modifier_wait_ms = 2000;
constexpr int held_modifier_poll_ms = 20;
constexpr unsigned all_real_modifiers = 0xff;

struct XdoFree {
    void operator()(xdo_t* xdo) const { xdo_free(xdo); }
};
using Xdo = std::unique_ptr<xdo_t, XdoFree>;

struct XkbMapFree {
    void operator()(XkbDescPtr map) const { XkbFreeKeyboard(map, XkbAllComponentsMask, True); }
};
using XkbMap = std::unique_ptr<XkbDescRec, XkbMapFree>;

using PressedKeys = std::array<char, 32>;

bool is_pressed(const PressedKeys& pressed, unsigned keycode) {
    return keycode < 256 && (pressed[keycode / 8] & (1 << (keycode % 8))) != 0;
}

// The key that types `keysym`: a key, group and level of the map that carry it, with the
// modifiers that reach that level, or a keycode to be lent. The modifiers are the ones that the X
// server itself turns into the keysym (the map's own list, as libxdo reads it, names Caps Lock for
// some capitals, which types them in lower case); nothing else is locked, latched or held while
// the key goes out (KeyboardState). A key of the current group is preferred, so that the group
// moves only where it must; a key that the user holds down is never used.
charcodemap_t key_for(const xdo_t& xdo, XkbDescPtr map, std::uint32_t keysym, int group,
                      const PressedKeys& pressed) {
    static constexpr unsigned modifier_sets[] = {0, ShiftMask, Mod5Mask, ShiftMask | Mod5Mask};
    charcodemap_t key{};
    key.symbol = keysym;
    for (const bool in_current_group : {true, false}) {
        for (int i = 0; i < xdo.charcodes_len && map != nullptr; ++i) {
            const charcodemap_t& mapped = xdo.charcodes[i];
            if (mapped.symbol != keysym || (mapped.group == group) != in_current_group ||
                is_pressed(pressed, mapped.code))
                continue;
            for (const unsigned modifiers : modifier_sets) {
                unsigned consumed = 0;
                KeySym typed = NoSymbol;
                const unsigned state = modifiers | (static_cast<unsigned>(mapped.group) << 13);
                if (!XkbTranslateKeyCode(map, mapped.code, state, &consumed, &typed) || typed != keysym)
                    continue;
                key.code = mapped.code;
                key.group = mapped.group;
                key.modmask = static_cast<int>(modifiers);
                return key;
            }
        }
    }
    key.needs_binding = 1;
    return key;
}

// A keycode with nothing on it, to lend to keysyms that are not on the map; 0 when there is none.
KeyCode spare_keycode(const xdo_t& xdo, const PressedKeys& pressed) {
    int per_keycode = 0;
    const int count = xdo.keycode_high - xdo.keycode_low;
    KeySym* keysyms = XGetKeyboardMapping(xdo.xdpy, static_cast<KeyCode>(xdo.keycode_low), count, &per_keycode);
    if (keysyms == nullptr) return 0;
    KeyCode spare = 0;
    for (int keycode = 0; keycode < count && spare == 0; ++keycode) {
        bool empty = true;
        for (int j = 0; j < per_keycode && empty; ++j)
            empty = keysyms[keycode * per_keycode + j] == NoSymbol;
        if (empty && !is_pressed(pressed, static_cast<unsigned>(xdo.keycode_low + keycode)))
            spare = static_cast<KeyCode>(xdo.keycode_low + keycode);
    }
    XFree(keysyms);
    return spare;
}

// Maps the keycode to the keysym alone (NoSymbol: nothing), and waits until clients have seen it.
void lend(const xdo_t& xdo, KeyCode keycode, KeySym keysym) {
    XChangeKeyboardMapping(xdo.xdpy, keycode, 1, &keysym, 1);
    XSync(xdo.xdpy, False);
    usleep(lent_key_pause_us);
}

// The keyboard's state that decides what a key types, taken aside for the typing and given back
// after it exactly as the user left it. XTest keys go through the same state as the user's own
// (a locked Caps Lock turns a lower-case key into a capital, lent keycodes included), so while the
// text goes out nothing is locked or latched, the group is the one of each key, and no modifier
// key is down: each key's level is then reached by the modifiers that key_for chose, and by
// nothing else.
class KeyboardState {
public:
    explicit KeyboardState(Display* display) : m_display(display) {
        XkbGetState(m_display, XkbUseCoreKbd, &m_saved);
        XQueryKeymap(m_display, m_pressed.data());
    }
    KeyboardState(const KeyboardState&) = delete;
    KeyboardState& operator=(const KeyboardState&) = delete;
    ~KeyboardState() { give_back(); }

    // The keys held down before typing began (the user's, a modifier among them).
    const PressedKeys& pressed() const { return m_pressed; }
    // The group that was in effect, whose keys are preferred.
    int group() const { return m_saved.group; }

    // Unlocks and unlatches every modifier, ends a latched group and lets go of the modifier keys
    // that are held down. A modifier key held on another keyboard than XTest's (the user's own
    // finger) cannot be let go of from here: it is waited for a moment, and if it is still down the
    // text is refused.
    std::expected<void, std::string> neutralise() {
        m_neutralised = true;
        XModifierKeymap* modifiers = XGetModifierMapping(m_display);
        if (modifiers != nullptr) {
            for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
                const KeyCode code = modifiers->modifiermap[i];
                if (code == 0 || !is_pressed(m_pressed, code)) continue;
                if (std::find(m_released.begin(), m_released.end(), code) != m_released.end()) continue;
                XTestFakeKeyEvent(m_display, code, False, CurrentTime);
                m_released.push_back(code);
            }
            XFreeModifiermap(modifiers);
        }
        XkbLatchModifiers(m_display, XkbUseCoreKbd, all_real_modifiers, 0);
        XkbLockModifiers(m_display, XkbUseCoreKbd, all_real_modifiers, 0);
        XkbLatchGroup(m_display, XkbUseCoreKbd, 0);
        XSync(m_display, False);
        for (int waited = 0;; waited += held_modifier_poll_ms) {
            XkbStateRec now{};
            XkbGetState(m_display, XkbUseCoreKbd, &now);
            if (now.mods == 0 && now.base_group == 0 && now.latched_group == 0) return {};
            if (waited >= held_modifier_wait_ms)
                return std::unexpected(
                    std::string("a modifier key is held down on the keyboard, so none of the text was typed"));
            usleep(held_modifier_poll_ms * 1000);
        }
    }

private:
    // The modifier keys that were let go of go down again, then the locks, latches and group are
    // set back as they were.
    void give_back() {
        if (!m_neutralised) return;
        for (const KeyCode code : m_released)
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XkbLockModifiers(m_display, XkbUseCoreKbd, all_real_modifiers, m_saved.locked_mods);
        XkbLockGroup(m_display, XkbUseCoreKbd, m_saved.locked_group);
        XkbLatchModifiers(m_display, XkbUseCoreKbd, all_real_modifiers, m_saved.latched_mods);
        XkbLatchGroup(m_display, XkbUseCoreKbd, m_saved.latched_group);
        XSync(m_display, False);
    }

    Display* m_display;
    XkbStateRec m_saved{};
    PressedKeys m_pressed{};
    std::vector<KeyCode> m_released;
    bool m_neutralised = false;
};

} // namespace

std::expected<void, std::string> X11Keyboard::send(std::span<const platform::KeyEvent> events) {
    const auto keysyms = pressed_keysyms(events);
    if (!keysyms) return std::unexpected(std::string("a character that cannot be typed"));
    if (keysyms->empty()) return {};
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return std::unexpected(std::string("no X11 display"));
    Xdo xdo{xdo_new(display)};
    if (!xdo) return std::unexpected("cannot open the X11 display " + std::string(display));
    xdo->quiet = 1;

    const XkbMap map{XkbGetMap(xdo->xdpy, XkbAllClientInfoMask, XkbUseCoreKbd)};
    KeyboardState state(xdo->xdpy);
    std::vector<charcodemap_t> keys;
    keys.reserve(keysyms->size());
    bool lends = false;
    for (const std::uint32_t keysym : *keysyms) {
        keys.push_back(key_for(*xdo, map.get(), keysym, state.group(), state.pressed()));
        lends = lends || keys.back().needs_binding;
    }
    const KeyCode spare = lends ? spare_keycode(*xdo, state.pressed()) : 0;
    if (lends && spare == 0) {
        wipe_bytes(keys.data(), keys.size() * sizeof(charcodemap_t));
        return std::unexpected(
            std::string("a character of the text is not on the keyboard map, which has no spare key to lend it, so "
                        "none of it was typed"));
    }
    if (auto ready = state.neutralise(); !ready) {
        wipe_bytes(keys.data(), keys.size() * sizeof(charcodemap_t));
        return ready;
    }

    // Into the focused window (CURRENTWINDOW: through XTest). libxdo presses each key and lets it go,
    // holding the modifiers its level needs.
    for (charcodemap_t& key : keys) {
        const bool lent = key.needs_binding != 0;
        if (lent) {
            lend(*xdo, spare, key.symbol);
            key.code = spare;
            key.needs_binding = 0;
            // The X server gives a keycode mapped to one cased letter both cases, lower case first.
            if (xkb_keysym_to_lower(static_cast<xkb_keysym_t>(key.symbol)) != key.symbol) key.modmask = ShiftMask;
        }
        const useconds_t pause = lent ? lent_key_pause_us : key_pause_us;
        xdo_send_keysequence_window_list_do(xdo.get(), CURRENTWINDOW, &key, 1, True, nullptr, pause);
        xdo_send_keysequence_window_list_do(xdo.get(), CURRENTWINDOW, &key, 1, False, nullptr, pause);
        if (lent) lend(*xdo, spare, NoSymbol);
    }
    wipe_bytes(keys.data(), keys.size() * sizeof(charcodemap_t));
    return {};
}

} // namespace keldrin::gtk
