/*
 * Watches the compositor's keyboard layout through a wl_seat and wl_keyboard of its own on GDK's
 * Wayland connection. These are bound through a registry whose proxies deliver to a private event
 * queue, which a GSource empties each time the GLib main loop goes round. The keyboard listener
 * compiles each XKB keymap the compositor sends and records the group and the latched and locked
 * modifiers from each modifiers event. current() runs round trips on that queue until a keymap has
 * come, then returns it with that state or says which piece is missing.
 */
#include "platform/gtk/wayland_keymap.h"

#include <cstring>
#include <glib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace keldrin::gtk {
namespace {

// The highest wl_seat version whose events this listens to (4 brought repeat_info, 5 nothing new
// for the keyboard but release); the compositor's own may be lower.
constexpr std::uint32_t seat_version = 5;

// Hands the queue's events to their listeners whenever the main loop goes round, so that none
// pile up between typings (they include the keys pressed in the app itself).
struct QueueSource {
    GSource source;
    wl_display* display;
    wl_event_queue* queue;
};

// Sits in the prepare slot of queue_source_funcs, so it runs before every poll of the main loop.
// It hands on only the events already read into the queue and reads nothing from the socket
// itself. The timeout of -1 adds no wakeup, and FALSE keeps the source from ever being dispatched.
gboolean dispatch_queue(GSource* source, gint* timeout) {
    auto* queue = reinterpret_cast<QueueSource*>(source);
    wl_display_dispatch_queue_pending(queue->display, queue->queue);
    *timeout = -1;
    return FALSE;
}

// Sits in the dispatch slot. The source has no check function and no file descriptor, and its
// prepare always returns FALSE, so GLib does not call this.
gboolean never_ready(GSource*, GSourceFunc, gpointer) {
    return G_SOURCE_CONTINUE;
}

// GSourceFuncs are in the order prepare, check, dispatch, finalize.
GSourceFuncs queue_source_funcs = {dispatch_queue, nullptr, never_ready, nullptr, nullptr, nullptr};

} // namespace

struct WaylandKeymap::Listeners {
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<WaylandKeymap*>(data);
        // Binds only the first wl_seat announced; any later seat is ignored.
        if (self->m_seat != nullptr || std::strcmp(interface, wl_seat_interface.name) != 0) return;
        // Caps the bound version at the one listened to. A compositor offering 9 is bound at 5;
        // one offering 3 is bound at 3, and release is then not available.
        self->m_seat_version = std::min(version, seat_version);
        self->m_seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, self->m_seat_version));
        wl_seat_add_listener(self->m_seat, &seat_listener, self);
    }
    static void global_remove(void*, wl_registry*, std::uint32_t) {}

    static void capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
        auto* self = static_cast<WaylandKeymap*>(data);
        const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
        // capabilities may come again. A repeat with the keyboard still present changes nothing,
        // while losing it drops the keyboard, its keymap and its state.
        if (keyboard && self->m_keyboard == nullptr) {
            self->m_keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->m_keyboard, &keyboard_listener, self);
        } else if (!keyboard && self->m_keyboard != nullptr) {
            self->forget_keyboard();
        }
    }
    static void name(void*, wl_seat*, const char*) {}

    static void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        auto* self = static_cast<WaylandKeymap*>(data);
        // Cleared first, so that a keymap which cannot be mapped or compiled leaves none behind
        // instead of the old one.
        self->m_keymap.reset();
        self->m_layout = 0;
        // A new keymap numbers its modifiers anew: its state is told with the next focus.
        self->m_state_known = false;
        // Any format other than XKB text, or an empty one, leaves no keymap, which current()
        // reports.
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (text != MAP_FAILED) {
                // The text ends with a NUL within `size`.
                self->m_keymap.reset(xkb_keymap_new_from_buffer(self->m_context.get(), static_cast<const char*>(text),
                                                                strnlen(static_cast<const char*>(text), size),
                                                                XKB_KEYMAP_FORMAT_TEXT_V1,
                                                                XKB_KEYMAP_COMPILE_NO_FLAGS));
                munmap(text, size);
            }
        }
        // The descriptor belongs to this handler and is closed on every path.
        close(fd);
    }
    static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    // The depressed modifiers are not kept; the group becomes the layout.
    static void modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t latched,
                          std::uint32_t locked, std::uint32_t group) {
        auto* self = static_cast<WaylandKeymap*>(data);
        self->m_layout = group;
        self->m_latched_mods = latched;
        self->m_locked_mods = locked;
        self->m_state_known = true;
    }
    static void repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

    static constexpr wl_registry_listener registry_listener{global, global_remove};
    static constexpr wl_seat_listener seat_listener{capabilities, name};
    static constexpr wl_keyboard_listener keyboard_listener{keymap, enter, leave, key, modifiers, repeat_info};
};

WaylandKeymap::WaylandKeymap(wl_display* display)
    : m_display(display), m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (m_display == nullptr) return;
    m_queue = wl_display_create_queue(m_display);
    // The registry, and so the seat and keyboard made from it, deliver to the queue of our own.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(m_display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), m_queue);
    // The registry takes its queue from the wrapper, so the wrapper can go at once.
    m_registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(m_registry, &Listeners::registry_listener, this);

    // The QueueSource is allocated whole with its GSource as the first member, which is what makes
    // the casts to and from GSource* valid.
    GSource* source = g_source_new(&queue_source_funcs, sizeof(QueueSource));
    auto* queue_source = reinterpret_cast<QueueSource*>(source);
    queue_source->display = m_display;
    queue_source->queue = m_queue;
    // The attach to the default main context takes a reference of its own; m_source keeps the one
    // from g_source_new for the destructor.
    g_source_attach(source, nullptr);
    m_source = source;
}

// The source goes first so that nothing is dispatched to proxies being torn down. Then the
// keyboard, the seat, the registry and finally the queue go, since no proxy may still use the
// queue when it is destroyed.
WaylandKeymap::~WaylandKeymap() {
    if (m_source != nullptr) {
        g_source_destroy(m_source);
        g_source_unref(m_source);
    }
    forget_keyboard();
    if (m_seat != nullptr) {
        // Only a seat bound at version 5 or higher can send release to the compositor; an older
        // one is destroyed on this side alone.
        if (m_seat_version >= WL_SEAT_RELEASE_SINCE_VERSION)
            wl_seat_release(m_seat);
        else
            wl_seat_destroy(m_seat);
    }
    if (m_registry != nullptr) wl_registry_destroy(m_registry);
    if (m_queue != nullptr) wl_event_queue_destroy(m_queue);
}

void WaylandKeymap::forget_keyboard() {
    if (m_keyboard != nullptr) {
        if (m_seat_version >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(m_keyboard);
        else
            wl_keyboard_destroy(m_keyboard);
        m_keyboard = nullptr;
    }
    m_keymap.reset();
    m_layout = 0;
    m_state_known = false;
}

std::expected<KeyboardLayout, std::string> WaylandKeymap::current() {
    if (m_queue == nullptr) return std::unexpected(std::string("there is no Wayland display"));
    if (!m_context) return std::unexpected(std::string("libxkbcommon could not start"));
    // The first time a few round trips: the seat, its keyboard, the keyboard's keymap (which a
    // compositor may send again once its own is set up); afterwards one brings whatever changed.
    for (int trip = 0; trip < 8; ++trip) {
        if (wl_display_roundtrip_queue(m_display, m_queue) < 0)
            return std::unexpected(std::string("the connection to the Wayland compositor failed"));
        // The seat global comes on trip 0, the keyboard on trip 1 and the keymap on trip 2. With
        // no seat after trip 2 it stops; otherwise it waits at most 8 trips for a keymap.
        if (m_keymap || (trip >= 2 && m_seat == nullptr)) break;
    }
    if (m_seat == nullptr) return std::unexpected(std::string("the Wayland compositor offers no seat"));
    if (m_keyboard == nullptr) return std::unexpected(std::string("the Wayland compositor gives no keyboard"));
    if (!m_keymap)
        return std::unexpected(std::string("the Wayland compositor gave no keyboard layout that can be read"));
    if (!m_state_known)
        return std::unexpected(std::string("the keyboard's locks are not known: Keldrin has not had the keyboard focus "
                                           "since the keyboard layout was set"));
    return KeyboardLayout{m_keymap.get(), m_layout, m_locked_mods, m_latched_mods};
}

} // namespace keldrin::gtk
