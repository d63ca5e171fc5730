#pragma once

#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/shell.h"
#include "platform/linux/logout_handover.h"

#include <functional>
#include <string>
#include <vector>

namespace keldrin::gtk {

// The logout's handover on the GTK shell: GLib's main loop, the shell's window and web view, the
// desktop's clipboard. What belongs to the session (its writes, its wipe, the login size) comes in as
// functions from the app.
class GtkHandoverHost final : public platform::HandoverHost {
public:
    struct Session {
        std::function<void()> finish_saves;
        // Finishes the writes, then wipes an open vault as a logout does; false if none was open.
        std::function<bool()> end;
        // Gives the window the login size, centred on the old window's rectangle.
        std::function<void(platform::Point, platform::Size)> place_for_login;
    };

    // `argv`: as the program was started, before GTK took its options out.
    GtkHandoverHost(Shell& shell, GtkDesktop& desktop, std::vector<std::string> argv, Session session);
    ~GtkHandoverHost() override;

    // Calls `ended` when the page's web process ends, whatever ended it.
    void on_web_process_ended(std::function<void()> ended);

    Source call_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    Source watch(int fd, std::function<void()> work) override;
    void remove(Source source) override;
    void quit() override;
    void finish_saves() override;
    bool end_session() override;
    void reload_page() override;
    std::optional<SecretString> clipboard_text() override;
    void put_on_clipboard(const SecretString& text) override;
    std::optional<platform::Point> window_position() override;
    std::optional<platform::Size> window_size() override;
    bool hide_window(std::chrono::milliseconds bound) override;
    void show_window_for_login(std::optional<platform::Point> position,
                               std::optional<platform::Size> size) override;
    std::expected<platform::StartedSuccessor, std::string> start_successor() override;
    std::string execute_again(const platform::Handover& handover) override;
    std::string execute_as_waiter() override;
    void log(std::string_view line) override;

private:
    Shell& m_shell;
    GtkDesktop& m_desktop;
    std::vector<std::string> m_argv;
    Session m_session;
    std::function<void()> m_web_process_ended;
    unsigned long m_terminated_handler = 0;
};

} // namespace keldrin::gtk
