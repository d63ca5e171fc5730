#pragma once

#include "platform/desktop.h"

namespace keldrin::gtk {

// The desktop services on a GTK desktop: GTK message boxes and clipboard, XTest typing through
// libxdo, links through GIO's default handlers, and the XDG Documents folder.
class GtkDesktop final : public platform::Desktop {
public:
    void show_message(std::string_view title, std::string_view text, platform::MessageIcon icon) override;
    std::expected<void, std::string> put_on_clipboard(std::string_view text) override;
    std::expected<void, std::string> send_key_events(std::span<const platform::KeyEvent> events) override;
    void open_link(std::string_view link) override;
    std::expected<std::filesystem::path, std::string> documents_folder() override;
};

} // namespace keldrin::gtk
