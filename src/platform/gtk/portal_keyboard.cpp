#include "platform/gtk/portal_keyboard.h"

#include "common/secret_string.h"
#include "platform/gtk/glib_owners.h"
#include "platform/gtk/keysyms.h"
#include "platform/linux/process_guard.h"

#include <algorithm>
#include <gio/gio.h>
#include <libportal/portal.h>
#include <libportal/remote.h>
#include <vector>

namespace keldrin::gtk {
namespace {

constexpr char portal_name[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char remote_desktop_interface[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char request_interface[] = "org.freedesktop.portal.Request";

// The user answers the desktop's question in their own time; a portal that has not answered after
// this long is taken to be stuck, and its question is withdrawn.
constexpr guint answer_limit_seconds = 120;
// One key is a round trip to the compositor through the portal.
constexpr gint key_call_timeout_ms = 5000;

// One asynchronous portal request, waited for in a nested main loop. The waiter and the callback
// each hold it, so that an answer arriving after the waiter has given up still finds it and can
// close what it brings.
struct Request {
    int holders = 2;
    GMainLoop* loop = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
    GAsyncResult* result = nullptr;
    bool abandoned = false;
    bool ended = false;
    // Finishes an answer that came too late, releasing whatever it brings.
    void (*discard)(GObject* source, GAsyncResult* result) = nullptr;

    void release() {
        if (--holders > 0) return;
        if (result != nullptr) g_object_unref(result);
        g_main_loop_unref(loop);
        delete this;
    }
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    if (request->abandoned) {
        request->discard(source, result);
    } else {
        request->result = G_ASYNC_RESULT(g_object_ref(result));
        g_main_loop_quit(request->loop);
    }
    request->release();
}

gboolean on_answer_late(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

// Runs the main loop until the request is answered; otherwise (time limit, or PortalWaits::end_all)
// the request is left to `discard` and the reason returned.
//
// No GCancellable is handed to libportal: on cancellation libportal 0.6 closes the portal's request
// with a callback that can crash when that close fails. A question still open is withdrawn by
// closing the session instead.
std::optional<std::string> wait_for(Request& request, PortalWaits& waits) {
    GSource* limit = g_timeout_source_new_seconds(answer_limit_seconds);
    g_source_set_callback(limit, on_answer_late, request.loop, nullptr);
    g_source_attach(limit, g_main_loop_get_context(request.loop));
    waits.add(request.loop, &request.ended);
    g_main_loop_run(request.loop);
    waits.remove(request.loop);
    g_source_destroy(limit);
    g_source_unref(limit);
    if (request.result != nullptr) return std::nullopt;
    request.abandoned = true;
    if (request.ended) return "Keldrin was closed before the desktop answered the request to type";
    return "the desktop did not answer the request to type";
}

void discard_late_session(GObject* source, GAsyncResult* result) {
    if (XdpSession* session =
            xdp_portal_create_remote_desktop_session_finish(XDP_PORTAL(source), result, nullptr)) {
        xdp_session_close(session);
        g_object_unref(session);
    }
}

void discard_late_start(GObject* source, GAsyncResult* result) {
    // The waiter has closed the session already.
    xdp_session_start_finish(XDP_SESSION(source), result, nullptr);
}

// Why a portal request failed, in words for the debug line.
std::string describe_failure(std::string_view what, GError* error) {
    if (error == nullptr) return std::string(what);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return std::string(what) + ": the request was refused or cancelled on the desktop";
    const bool no_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    if (no_portal) return "the desktop offers no remote-desktop portal (" + std::string(error->message) + ")";
    return std::string(what) + ": " + error->message;
}

// Keeps the session handle from the answer to CreateSession: libportal uses it but does not expose it.
void remember_session_handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
    auto* handle = static_cast<std::string*>(data);
    if (!handle->empty() || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    const GVariantPtr owned_results{results};
    if (const GVariantPtr value{g_variant_lookup_value(results, "session_handle", nullptr)}) {
        const bool path = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
                          g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH);
        if (response == 0 && path && g_variant_is_object_path(g_variant_get_string(value.get(), nullptr)))
            *handle = g_variant_get_string(value.get(), nullptr);
    }
}

} // namespace

void PortalWaits::end_all() {
    for (const Wait& wait : m_waits) {
        *wait.ended = true;
        g_main_loop_quit(wait.loop);
    }
}

void PortalWaits::add(GMainLoop* loop, bool* ended) {
    m_waits.push_back({loop, ended});
}

void PortalWaits::remove(GMainLoop* loop) {
    std::erase_if(m_waits, [loop](const Wait& wait) { return wait.loop == loop; });
}

PortalKeyboard::PortalKeyboard(LayoutCheck check_layout, PortalWaits& waits)
    : m_check_layout(std::move(check_layout)), m_waits(waits) {}

PortalKeyboard::~PortalKeyboard() {
    close_session();
    if (m_portal != nullptr) g_object_unref(m_portal);
    if (m_bus != nullptr) {
        // Lets the Close call leave before the app does; the portal would end the session then anyway.
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
}

bool PortalKeyboard::has_session() const {
    return m_session != nullptr && xdp_session_get_session_state(m_session) == XDP_SESSION_ACTIVE;
}

void PortalKeyboard::close_session() {
    if (m_session == nullptr) return;
    if (xdp_session_get_session_state(m_session) == XDP_SESSION_ACTIVE) xdp_session_close(m_session);
    g_object_unref(m_session);
    m_session = nullptr;
    m_session_handle.clear();
}

std::expected<void, std::string> PortalKeyboard::connect() {
    if (m_portal != nullptr) return {};
    GErrorOwner failure;
    // libportal talks on the same shared connection: the portal only takes keys for a session from
    // the connection that opened it.
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, failure.out());
    if (m_bus == nullptr) return std::unexpected(describe_failure("no D-Bus session bus", failure.get()));
    m_portal = xdp_portal_new();
    return {};
}

std::expected<void, std::string> PortalKeyboard::open_session() {
    // The portal must be able to tell who asks; afterwards it knows this connection.
    const platform::AttachableWhileAsking identifiable;
    std::string handle;
    const guint listener = g_dbus_connection_signal_subscribe(
        m_bus, portal_name, request_interface, "Response", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        remember_session_handle, &handle, nullptr);
    const auto done = [&](std::expected<void, std::string> outcome) {
        g_dbus_connection_signal_unsubscribe(m_bus, listener);
        return outcome;
    };

    // The keyboard only: no screen is shared, so the desktop shows no screen to pick.
    auto* created = new Request;
    created->discard = discard_late_session;
    xdp_portal_create_remote_desktop_session(m_portal, XDP_DEVICE_KEYBOARD, static_cast<XdpOutputType>(0),
                                             XDP_REMOTE_DESKTOP_FLAG_NONE, XDP_CURSOR_MODE_HIDDEN, nullptr,
                                             on_answer, created);
    if (auto unanswered = wait_for(*created, m_waits)) {
        created->release();
        return done(std::unexpected(std::move(*unanswered)));
    }
    GErrorOwner failure;
    XdpSession* session = xdp_portal_create_remote_desktop_session_finish(m_portal, created->result, failure.out());
    created->release();
    if (session == nullptr)
        return done(
            std::unexpected(describe_failure("the desktop opened no remote-desktop session", failure.get())));

    // Here the desktop asks the user. No parent window is named: the question then does not hand
    // the focus back to Keldrin when it closes, and the keys go to the window the user had chosen.
    auto* started = new Request;
    started->discard = discard_late_start;
    xdp_session_start(session, nullptr, nullptr, on_answer, started);
    const auto unanswered = wait_for(*started, m_waits);
    const bool granted = !unanswered && xdp_session_start_finish(session, started->result, failure.out());
    started->release();
    const auto refuse = [&](std::string why) {
        // Closing a session that the user has not answered for also takes the question away.
        if (unanswered || xdp_session_get_session_state(session) == XDP_SESSION_ACTIVE)
            xdp_session_close(session);
        g_object_unref(session);
        return done(std::unexpected(std::move(why)));
    };
    if (unanswered) return refuse(*unanswered);
    if (!granted) return refuse(describe_failure("the desktop did not allow typing", failure.get()));
    if ((xdp_session_get_devices(session) & XDP_DEVICE_KEYBOARD) == 0)
        return refuse("the desktop did not grant the keyboard");
    if (handle.empty()) return refuse("the portal did not name the remote-desktop session");

    m_session = session;
    m_session_handle = std::move(handle);
    return done({});
}

std::expected<void, std::string> PortalKeyboard::send_key(std::uint32_t keysym, bool press) {
    // libportal's own xdp_session_keyboard_key asks for no reply, so a key that the portal turned
    // down would go unnoticed; this call waits for the answer to each key.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GErrorOwner failure;
    const GVariantPtr reply{g_dbus_connection_call_sync(
        m_bus, portal_name, portal_path, remote_desktop_interface, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", m_session_handle.c_str(), &options, static_cast<gint32>(keysym),
                      press ? 1u : 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, key_call_timeout_ms, nullptr, failure.out())};
    if (!reply) return std::unexpected(describe_failure("the portal did not take a key", failure.get()));
    return {};
}

std::expected<void, std::string> PortalKeyboard::send(std::span<const platform::KeyEvent> events) {
    if (m_busy) return std::unexpected(std::string("the desktop is still being asked to allow typing"));
    const auto keysyms = pressed_keysyms(events);
    if (!keysyms) return std::unexpected(std::string("a character that cannot be typed"));
    if (events.empty()) return {};
    if (auto typable = m_check_layout(*keysyms); !typable) return std::unexpected(std::move(typable.error()));

    m_busy = true;
    struct Idle {
        bool& busy;
        ~Idle() { busy = false; }
    } idle{m_busy};

    // A session that the desktop has ended since the last typing is asked for again.
    if (m_session != nullptr && !has_session()) close_session();
    if (m_session == nullptr) {
        if (auto connected = connect(); !connected) return connected;
        if (auto opened = open_session(); !opened) return opened;
    }
    // The user may have changed the layout while the desktop asked.
    const auto lock_keys = m_check_layout(*keysyms);
    if (!lock_keys) return std::unexpected(lock_keys.error());

    // The locks that would change the text are tapped off first and on again last, whatever happens
    // in between.
    const auto tap_locks = [&](bool before) -> std::expected<void, std::string> {
        const auto tap = [&](std::uint32_t keysym) -> std::expected<void, std::string> {
            if (auto pressed = send_key(keysym, true); !pressed) return pressed;
            return send_key(keysym, false);
        };
        if (before) {
            for (const std::uint32_t keysym : *lock_keys)
                if (auto tapped = tap(keysym); !tapped) return tapped;
        } else {
            for (auto keysym = lock_keys->rbegin(); keysym != lock_keys->rend(); ++keysym)
                if (auto tapped = tap(*keysym); !tapped) return tapped;
        }
        return {};
    };
    if (auto unlocked = tap_locks(true); !unlocked) {
        (void)tap_locks(false);
        close_session();
        return unlocked;
    }

    // Keys held down when typing stops halfway are let go again. They spell out the secret, so their
    // memory is wiped when freed.
    std::vector<std::uint32_t, WipingAllocator<std::uint32_t>> held;
    for (const platform::KeyEvent& event : events) {
        const std::uint32_t keysym = *keysym_for(event);
        if (auto sent = send_key(keysym, event.press); !sent) {
            for (auto key = held.rbegin(); key != held.rend(); ++key)
                (void)send_key(*key, false);
            (void)tap_locks(false);
            // Whether the desktop ended the session or turned a key down, the next typing starts afresh.
            close_session();
            return sent;
        }
        if (event.press) {
            held.push_back(keysym);
        } else if (auto key = std::find(held.begin(), held.end(), keysym); key != held.end()) {
            held.erase(key);
        }
    }
    if (auto locked = tap_locks(false); !locked) {
        close_session();
        return locked;
    }
    return {};
}

} // namespace keldrin::gtk
