#pragma once

#include "platform/gtk/keyboard_layout.h"

#include <cstdint>
#include <expected>
#include <string>

struct wl_display;
struct wl_event_queue;
struct wl_keyboard;
struct wl_registry;
struct wl_seat;
typedef struct _GSource GSource;

namespace keldrin::gtk {

// The keyboard layout that the Wayland compositor gives this app's seat: its keymap (which it
// sends to every keyboard object), and the layout and the locked and latched modifiers as they
// were when the app last had the focus (which it sends to the focused app only).
//
// It keeps a keyboard object of its own on GDK's connection, on an event queue of its own that the
// main loop empties as it goes, so that GDK's keyboard is left alone and a new keymap is seen.
class WaylandKeymap {
public:
    // `display` is GDK's connection to the compositor; it must outlive this object.
    explicit WaylandKeymap(wl_display* display);
    ~WaylandKeymap();
    WaylandKeymap(const WaylandKeymap&) = delete;
    WaylandKeymap& operator=(const WaylandKeymap&) = delete;

    // The current layout, after everything that the compositor has sent so far; fails when the
    // compositor has given no keyboard (or no keymap that can be read), or has not told the
    // keyboard's state since its keymap (the app has not had the focus).
    std::expected<KeyboardLayout, std::string> current();

    // Internals for the Wayland listeners.
    struct Listeners;

private:
    void forget_keyboard();

    wl_display* m_display = nullptr;
    wl_event_queue* m_queue = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    std::uint32_t m_seat_version = 0;
    wl_keyboard* m_keyboard = nullptr;
    GSource* m_source = nullptr;
    XkbContext m_context;
    XkbKeymap m_keymap;
    std::uint32_t m_layout = 0;
    std::uint32_t m_locked_mods = 0;
    std::uint32_t m_latched_mods = 0;
    bool m_state_known = false;
};

} // namespace keldrin::gtk
