#include "platform/gtk/x11_keyboard.h"

#include "platform/gtk/keysyms.h"

#include <cstdlib>
#include <memory>
#include <vector>

extern "C" {
#include <xdo.h>
}

namespace keldrin::gtk {
namespace {

// A client that reads the keyboard map late loses a character typed through a lent keycode;
// 12 ms between keys lost some in xterm, 50 ms none.
constexpr useconds_t key_delay_us = 50'000;
// libxdo takes the lent keycode back soon after the key is released; a busy client that reads
// the key after that finds nothing there. Such keys go out with more room.
constexpr useconds_t lent_key_delay_us = 400'000;

struct XdoFree {
    void operator()(xdo_t* xdo) const { xdo_free(xdo); }
};
using Xdo = std::unique_ptr<xdo_t, XdoFree>;

// The key that types `keysym`: the first key, group and level of the map that carry it (with the
// modifiers that reach that level), or a keycode to be lent.
charcodemap_t key_for(const xdo_t& xdo, std::uint32_t keysym) {
    charcodemap_t key{};
    key.symbol = keysym;
    for (int i = 0; i < xdo.charcodes_len; ++i) {
        const charcodemap_t& mapped = xdo.charcodes[i];
        if (mapped.symbol != keysym) continue;
        key.code = mapped.code;
        key.group = mapped.group;
        key.modmask = mapped.modmask;
        return key;
    }
    key.needs_binding = 1;
    return key;
}

// Whether the map has a keycode with nothing on it, which libxdo lends to keysyms not on the map.
// (Without one it would change the mapping of keycode 0, which the X server refuses with an error
// that ends the program.)
bool has_spare_keycode(const xdo_t& xdo) {
    int per_keycode = 0;
    const int count = xdo.keycode_high - xdo.keycode_low;
    KeySym* keysyms = XGetKeyboardMapping(xdo.xdpy, static_cast<KeyCode>(xdo.keycode_low), count, &per_keycode);
    if (keysyms == nullptr) return false;
    bool spare = false;
    for (int keycode = 0; keycode < count && !spare; ++keycode) {
        bool empty = true;
        for (int j = 0; j < per_keycode && empty; ++j)
            empty = keysyms[keycode * per_keycode + j] == NoSymbol;
        spare = empty;
    }
    XFree(keysyms);
    return spare;
}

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

    std::vector<charcodemap_t> keys;
    keys.reserve(keysyms->size());
    bool lends = false;
    for (const std::uint32_t keysym : *keysyms) {
        keys.push_back(key_for(*xdo, keysym));
        lends = lends || keys.back().needs_binding;
    }
    if (lends && !has_spare_keycode(*xdo)) {
        wipe_bytes(keys.data(), keys.size() * sizeof(charcodemap_t));
        return std::unexpected(
            std::string("a character of the text is not on the keyboard map, which has no spare key to lend it, so "
                        "none of it was typed"));
    }

    // Into the focused window (CURRENTWINDOW: through XTest). libxdo presses each key and lets it go,
    // with the modifiers its level needs; a lent keycode is mapped for the press and given back after.
    // The pauses are those of libxdo's own typing of a text at these delays: a quarter after the
    // press and a quarter after the release.
    for (charcodemap_t& key : keys) {
        const useconds_t pause = (key.needs_binding ? lent_key_delay_us : key_delay_us) / 4;
        xdo_send_keysequence_window_list_do(xdo.get(), CURRENTWINDOW, &key, 1, True, nullptr, pause);
        key.needs_binding = 0;
        xdo_send_keysequence_window_list_do(xdo.get(), CURRENTWINDOW, &key, 1, False, nullptr, pause);
    }
    wipe_bytes(keys.data(), keys.size() * sizeof(charcodemap_t));
    return {};
}

} // namespace keldrin::gtk
