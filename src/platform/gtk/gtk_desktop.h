#pragma once

#include "common/secret_string.h"
#include "platform/desktop.h"
#include "platform/gtk/portal_keyboard.h"

#include <memory>
#include <optional>

namespace keldrin::gtk {

class WaylandKeymap;

// The desktop services on a GTK desktop: GTK message boxes and clipboard, typing (XTest through
// libxdo on X11, the RemoteDesktop portal on Wayland), links through GIO's default handlers, and
// the XDG Documents folder.
class GtkDesktop final : public platform::Desktop {
public:
    // GTK must be initialised: on Wayland this starts following the compositor's keyboard layout.
    GtkDesktop();
    ~GtkDesktop() override;
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    void show_message(std::string_view title, std::string_view text, platform::MessageIcon icon) override;
    [[nodiscard]] std::expected<void, std::string> put_on_clipboard(std::string_view text) override;
    [[nodiscard]] std::expected<void, std::string>
    send_key_events(std::span<const platform::KeyEvent> events) override;
    void clear_primary_selection() override;
    // The text that put_on_clipboard put there, while the clipboard still holds it.
    std::optional<SecretString> clipboard_text() const;
    void open_link(std::string_view link) override;
    [[nodiscard]] std::expected<std::filesystem::path, std::string> documents_folder() override;

    // Ends every wait for the desktop's permission to type, whose nested loops would otherwise keep
    // the process alive after the main window has gone.
    void end_waits() { m_portal_waits.end_all(); }

private:
    // On Wayland only: the layout that the portal's keys are checked against, followed from the
    // start (the layout in use is told only to the app that has the focus).
    std::unique_ptr<WaylandKeymap> m_wayland_keymap;
    PortalWaits m_portal_waits;
    // Made on the first typing on Wayland; its session with the desktop lasts as long as it does.
    std::unique_ptr<PortalKeyboard> m_portal_keyboard;
};

} // namespace keldrin::gtk
