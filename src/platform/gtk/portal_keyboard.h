#pragma once

#include "platform/desktop.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _XdpPortal XdpPortal;
typedef struct _XdpSession XdpSession;

namespace keldrin::gtk {

// The X keysym that a key event presses or releases: a printable Latin-1 character is its own
// keysym, any other character is 0x01000000 plus its code point, Return is 0xff0d and Tab 0xff09.
// NUL and anything past U+10FFFF have none.
std::optional<std::uint32_t> keysym_for(const platform::KeyEvent& event);

// Ends every wait for the desktop's answer at once, as closing the main window ends the open
// message boxes: the typing that waited fails, and the question is withdrawn from the desktop.
void end_portal_waits();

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
    PortalKeyboard();
    ~PortalKeyboard();
    PortalKeyboard(const PortalKeyboard&) = delete;
    PortalKeyboard& operator=(const PortalKeyboard&) = delete;

    // Presses and releases the keys of `events` in order, each as its keysym. A text with a key
    // that has no keysym is refused before anything is sent, and no events send nothing.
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

    GDBusConnection* m_bus = nullptr;
    XdpPortal* m_portal = nullptr;
    XdpSession* m_session = nullptr;
    // The session's object path, which NotifyKeyboardKeysym names.
    std::string m_session_handle;
    bool m_busy = false;
};

} // namespace keldrin::gtk
