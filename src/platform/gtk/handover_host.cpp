/*
 * The GTK side of the logout handover: it runs the handover's timers and file watches on GLib's
 * main loop, hides and shows the shell's window, passes the clipboard through the desktop, and
 * replaces the running program through exec. Each piece of work given to call_after or watch is
 * moved to the heap and owned by its GLib source, which frees it through delete_work when the
 * source goes, whether the work ran or not. The session's functions may be empty, and each call
 * checks for that first.
 */
#include "platform/gtk/handover_host.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <iostream>
#include <unistd.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace keldrin::gtk {
namespace {

using Work = std::function<void()>;

// The destroy notify of every source made here: it frees the Work when GLib drops the source,
// after a one-off run or on remove.
void delete_work(gpointer data) {
    delete static_cast<Work*>(data);
}

// Returning G_SOURCE_REMOVE makes the source run once, after which delete_work frees its Work.
gboolean run_once(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

// Runs on input, hangup and error alike, and keeps the watch until remove is called with its
// source.
gboolean run_each_time(gint, GIOCondition, gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_CONTINUE;
}

#ifdef GDK_WINDOWING_X11
// Whether the window, and the frame that a window manager put it in, are unmapped: the ancestor of
// `window` that is a child of the root is what the screen shows of it.
bool off_screen(Display* display, Window window) {
    // Climbs from the window to its ancestor just below the root; a failed query means the window
    // is destroyed, which counts as off screen.
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return true; // destroyed
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) break;
        window = parent;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return true;
    return attributes.map_state == IsUnmapped;
}
#endif

} // namespace

GtkHandoverHost::GtkHandoverHost(Shell& shell, GtkDesktop& desktop, std::vector<std::string> argv,
                                 Session session)
    : m_shell(shell), m_desktop(desktop), m_argv(std::move(argv)), m_session(std::move(session)) {}

// The handler holds a raw pointer to this host, so it must not outlive it.
GtkHandoverHost::~GtkHandoverHost() {
    if (m_terminated_handler != 0) g_signal_handler_disconnect(m_shell.web_view(), m_terminated_handler);
}

void GtkHandoverHost::on_web_process_ended(std::function<void()> ended) {
    m_web_process_ended = std::move(ended);
    // Only one handler is connected; a later call replaces only the function that handler calls.
    if (m_terminated_handler != 0) return;
    m_terminated_handler =
        g_signal_connect(m_shell.web_view(), "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                             auto* host = static_cast<GtkHandoverHost*>(data);
                             if (host->m_web_process_ended) host->m_web_process_ended();
                         }),
                         this);
}

GtkHandoverHost::Source GtkHandoverHost::call_after(std::chrono::milliseconds delay,
                                                    std::function<void()> work) {
    auto* owned = new Work(std::move(work));
    // A zero or negative delay runs the work at idle with high priority, ahead of default-priority
    // timeouts and watches.
    if (delay.count() <= 0) return g_idle_add_full(G_PRIORITY_HIGH, run_once, owned, delete_work);
    return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, owned,
                              delete_work);
}

GtkHandoverHost::Source GtkHandoverHost::watch(int fd, std::function<void()> work) {
    return g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd,
                              static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), run_each_time,
                              new Work(std::move(work)), delete_work);
}

// 0 stands for no source and is skipped.
void GtkHandoverHost::remove(Source source) {
    if (source != 0) g_source_remove(source);
}

void GtkHandoverHost::quit() {
    gtk_main_quit();
}

void GtkHandoverHost::finish_saves() {
    if (m_session.finish_saves) m_session.finish_saves();
}

bool GtkHandoverHost::end_session() {
    // False also when the app gave no end function.
    return m_session.end && m_session.end();
}

void GtkHandoverHost::reload_page() {
    // Out of sight until the page, loaded again, has drawn its view and asks to show the window: a
    // view whose web process has gone is blank, and takes no typing.
    (void)m_shell.window().hide();
    webkit_web_view_reload(m_shell.web_view());
}

std::optional<SecretString> GtkHandoverHost::clipboard_text() {
    return m_desktop.clipboard_text();
}

void GtkHandoverHost::put_on_clipboard(const SecretString& text) {
    (void)m_desktop.put_on_clipboard(text);
}

std::optional<platform::Point> GtkHandoverHost::window_position() {
    auto position = m_shell.window().inner_position();
    // The window's error text is dropped; the handover sees only that no position is known.
    return position ? std::optional(*position) : std::nullopt;
}

std::optional<platform::Size> GtkHandoverHost::window_size() {
    auto size = m_shell.window().inner_size();
    return size ? std::optional(*size) : std::nullopt;
}

// True once the window is off the screen; on X11, false if `bound` passes first, polled every 2
// ms.
bool GtkHandoverHost::hide_window(std::chrono::milliseconds bound) {
    GtkWidget* widget = GTK_WIDGET(m_shell.gtk_window());
    gtk_widget_hide(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = gtk_widget_get_window(widget);
    if (GDK_IS_X11_DISPLAY(display) && window != nullptr) {
        // A window manager unmaps its frame only once it has seen the window unmapped: until then the
        // frame, and what a compositor keeps of the window, stay on the screen.
        Display* x_display = gdk_x11_display_get_xdisplay(display);
        const Window x_window = gdk_x11_window_get_xid(window);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            // The window may be destroyed while it is queried, so X errors are trapped and ignored
            // rather than ending the process.
            gdk_x11_display_error_trap_push(display);
            const bool gone = off_screen(x_display, x_window);
            gdk_x11_display_error_trap_pop_ignored(display);
            if (gone) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            g_usleep(2000);
        }
    }
#endif
    // Wayland: the compositor has the surface's end once it has answered a round trip.
    gdk_display_sync(display);
    return true;
}

void GtkHandoverHost::show_window_for_login(std::optional<platform::Point> position,
                                            std::optional<platform::Size> size) {
    // Placed only when both the old position and size are known; release_showing then shows the
    // window if the page asked meanwhile.
    if (position && size && m_session.place_for_login) m_session.place_for_login(*position, *size);
    m_shell.window().release_showing();
}

std::expected<platform::StartedSuccessor, std::string> GtkHandoverHost::start_successor() {
    return platform::start_successor(m_argv);
}

std::string GtkHandoverHost::execute_again(const platform::Handover& handover) {
    // exec throws away the process's buffers, so pending output is written first.
    std::cout << std::flush;
    std::cerr << std::flush;
    return platform::execute_again(handover, m_argv);
}

std::string GtkHandoverHost::execute_as_waiter() {
    std::cout << std::flush;
    std::cerr << std::flush;
    // The variable is set in this process so that the new program image inherits it.
    if (::setenv(platform::waiter_variable, "1", 1) != 0) return "cannot set the environment";
    const std::string path = platform::own_program_path();
    // The new program gets argv[0] as started, or its own path when there is none.
    char* const args[] = {const_cast<char*>(m_argv.empty() ? path.c_str() : m_argv[0].c_str()), nullptr};
    ::execv(path.c_str(), args);
    // execv returns only on failure; the variable is then taken out again, leaving this process as
    // it was.
    const std::string failure = std::string("cannot wait for the app: ") + std::strerror(errno);
    ::unsetenv(platform::waiter_variable);
    return failure;
}

void GtkHandoverHost::log(std::string_view line) {
    // One line per message on standard error, with the program's prefix.
    std::cerr << "keldrin: " << line << '\n';
}

} // namespace keldrin::gtk
