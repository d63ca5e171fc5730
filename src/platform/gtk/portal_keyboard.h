#pragma once

#include "platform/desktop.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainLoop GMainLoop;
typedef struct _XdpPortal XdpPortal;
typedef struct _XdpSession XdpSession;

namespace keldrin::gtk {

// The waits for the desktop's answer in progress, each a nested main loop. Its owner (the desktop
// object) ends them all at once when the main window closes, as the open message boxes are ended:
// the typing that waited fails, and the question is withdrawn from the desktop.
class PortalWaits {
public:
    PortalWaits() = default;
    PortalWaits(const PortalWaits&) = delete;
    PortalWaits& operator=(const PortalWaits&) = delete;

    void end_all();

    // For the keyboard: a wait's loop, and the flag that end_all raises before it quits the loop.
    void add(GMainLoop* loop, bool* ended);
    void remove(GMainLoop* loop);

private:
    struct Wait {
        GMainLoop* loop;
        bool* ended;
    };
    std::vector<Wait> m_waits;
};

// Types into whatever window has the keyboard focus through the desktop's RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop on the session bus), which is how a Wayland desktop lets a
// program type into other programs.
//
// The first typing asks the desktop for a remote-desktop session with the keyboard device; the
// desktop asks the user. The session is kept for the life of this object and reused, so the user
// is asked once while the app runs; nothing about it is stored on disk. A session that the desktop
// has ended is asked for again by the next typing.
class PortalKeyboard {
public:
    // Says whether the desktop's keyboard layout types each of the keysyms exactly, and which lock
    // keys (keysyms) must be tapped before the text and again, in reverse order, after it so that
    // its locks change nothing; or why it cannot.
    using LayoutCheck =
        std::function<std::expected<std::vector<std::uint32_t>, std::string>(std::span<const std::uint32_t> keysyms)>;

    // `waits` must outlive the keyboard.
    PortalKeyboard(LayoutCheck check_layout, PortalWaits& waits);
    ~PortalKeyboard();
    PortalKeyboard(const PortalKeyboard&) = delete;
    PortalKeyboard& operator=(const PortalKeyboard&) = delete;

    // Presses and releases the keys of `events` in order, each as its keysym (keysyms.h). The
    // portal answers each key before the compositor has typed it, and a compositor drops a keysym
    // that its layout lacks, so the text is typed exactly or not at all: a key with no keysym, or
    // one that the layout check refuses, fails the whole text before the desktop is asked anything
    // (and the layout is checked again once it has answered). A lock that would change the text
    // (Caps Lock) is tapped off before the first key and on again after the last, even when typing
    // stops halfway. No events send nothing.
    //
    // While the desktop is being asked for a session this runs a nested main loop, as a message box
    // does: the page's calls go on being handled meanwhile. Typing that arrives during that wait
    // fails rather than waiting inside it. A portal that is missing, a request that the user
    // refuses or cancels, a desktop that does not grant the keyboard, a session that the desktop
    // closes and a key that the portal rejects all fail with a description.
    std::expected<void, std::string> send(std::span<const platform::KeyEvent> events);

    // Whether a session granted by the desktop is open, for the next typing to reuse.
    bool has_session() const;

private:
    std::expected<void, std::string> connect();
    std::expected<void, std::string> open_session();
    std::expected<void, std::string> send_key(std::uint32_t keysym, bool press);
    void close_session();

    LayoutCheck m_check_layout;
    PortalWaits& m_waits;
    GDBusConnection* m_bus = nullptr;
    XdpPortal* m_portal = nullptr;
    XdpSession* m_session = nullptr;
    // The session's object path, which NotifyKeyboardKeysym names.
    std::string m_session_handle;
    bool m_busy = false;
};

} // namespace keldrin::gtk
