#include "platform/gtk/gtk_window.h"

#include <algorithm>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <optional>
#include <string>
#include <utility>

namespace keldrin::gtk {
namespace {

std::unexpected<std::string> window_gone() {
    return std::unexpected(std::string("the window has been destroyed"));
}

// A move of a mapped X11 window waits on the window itself (not on the GtkMainWindow, a value that
// may be copied) for the resize that follows it, so that both go out in one configure request.
constexpr const char* pending_move_key = "keldrin-pending-move";

struct Move {
    int x;
    int y;
};

std::optional<Move> take_pending_move(GtkWindow* window) {
    auto* move = static_cast<Move*>(g_object_steal_data(G_OBJECT(window), pending_move_key));
    if (move == nullptr) return std::nullopt;
    const Move taken = *move;
    delete move;
    return taken;
}

// No resize followed: the move goes out alone.
gboolean move_alone(gpointer data) {
    auto* window = GTK_WINDOW(data);
    if (auto move = take_pending_move(window); move && !gtk_widget_in_destruction(GTK_WIDGET(window)))
        gtk_window_move(window, move->x, move->y);
    return G_SOURCE_REMOVE;
}

// A mapped window on an X server, where a window manager may answer each request on its own.
GdkWindow* mapped_x11_window(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    if (!gtk_widget_get_mapped(widget)) return nullptr;
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    return gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window) ? gdk_window : nullptr;
}

} // namespace

GtkMainWindow::GtkMainWindow(GtkWindow* window, platform::Size minimum)
    : m_window(window), m_minimum(minimum) {}

bool GtkMainWindow::usable() const {
    return m_window != nullptr && !gtk_widget_in_destruction(GTK_WIDGET(m_window));
}

// GTK measures in logical pixels; the commands in physical ones.
int GtkMainWindow::scale() const {
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
}

std::expected<platform::Point, std::string> GtkMainWindow::inner_position() {
    if (!usable()) return window_gone();
    int x = 0;
    int y = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (gdk_window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(m_window))) {
        gdk_window_get_origin(gdk_window, &x, &y);
    } else {
        // Hidden (as at start, before the page first shows it): the position GTK will ask for,
        // which has no frame around it yet.
        gtk_window_get_position(m_window, &x, &y);
    }
    return platform::Point{x * scale(), y * scale()};
}

std::expected<platform::Size, std::string> GtkMainWindow::inner_size() {
    if (!usable()) return window_gone();
    int width = 0;
    int height = 0;
    // While hidden this is the size the window will be shown at, including resizes made meanwhile.
    gtk_window_get_size(m_window, &width, &height);
    if (width < 0 || height < 0) return std::unexpected(std::string("GTK gave a negative window size"));
    return platform::Size{static_cast<std::uint32_t>(width * scale()),
                          static_cast<std::uint32_t>(height * scale())};
}

GtkMainWindow::Decoration GtkMainWindow::decoration() {
    GtkWidget* widget = GTK_WIDGET(m_window);
    if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) return {};
    int width = 0;
    int height = 0;
    if (gtk_widget_get_mapped(widget)) {
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        gtk_window_get_size(m_window, &width, &height);
        return {gdk_window_get_width(gdk_window) - width, gdk_window_get_height(gdk_window) - height};
    }
    // Hidden: the title bar is made when the window is realized. A fixed size hint then shows what
    // GTK takes off it for the decoration; the caller sets the real hints right after.
    if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
    constexpr int probe = 10000;
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = probe;
    geometry.min_height = geometry.max_height = probe;
    gtk_window_set_geometry_hints(m_window, nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_get_size(m_window, &width, &height);
    return {probe - width, probe - height};
}

void GtkMainWindow::set_hints(const GdkGeometry& geometry, GdkWindowHints flags) {
    m_hints = geometry;
    m_hint_flags = flags;
    gtk_window_set_geometry_hints(m_window, nullptr, &m_hints, flags);
}

void GtkMainWindow::fix_size(int width, int height) {
    const Decoration extra = decoration();
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width + extra.width;
    geometry.min_height = geometry.max_height = height + extra.height;
    set_hints(geometry, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void GtkMainWindow::restore_minimum() {
    const Decoration extra = decoration();
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(m_minimum.width) + extra.width;
    geometry.min_height = static_cast<int>(m_minimum.height) + extra.height;
    set_hints(geometry, GDK_HINT_MIN_SIZE);
}

std::expected<void, std::string> GtkMainWindow::set_resizable(bool resizable) {
    if (!usable()) return window_gone();
    m_resizable = resizable;
    if (resizable) {
        restore_minimum();
    } else {
        // Fixed at the current size until set_inner_size moves the fixed size along.
        int width = 0;
        int height = 0;
        gtk_window_get_size(m_window, &width, &height);
        fix_size(width, height);
    }
    return {};
}

std::expected<void, std::string> GtkMainWindow::set_position(platform::Point outer_position) {
    if (!usable()) return window_gone();
    // A Wayland compositor places windows itself and lets no client move its own.
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(m_window)))) return {};
    const Move move{outer_position.x / scale(), outer_position.y / scale()};
    if (mapped_x11_window(m_window) == nullptr) {
        // Hidden: GTK keeps the position for the next map.
        gtk_window_move(m_window, move.x, move.y);
        return {};
    }
    // Mapped: it waits for the resize that follows, as set_inner_size comes next.
    g_object_set_data_full(G_OBJECT(m_window), pending_move_key, new Move(move),
                           [](gpointer p) { delete static_cast<Move*>(p); });
    g_idle_add_full(G_PRIORITY_DEFAULT, move_alone, g_object_ref(m_window), g_object_unref);
    return {};
}

std::expected<void, std::string> GtkMainWindow::set_inner_size(platform::Size size) {
    if (!usable()) return window_gone();
    // X11 sizes are 16-bit.
    constexpr std::uint32_t largest = 32767;
    if (size.width == 0 || size.height == 0 || size.width > largest || size.height > largest)
        return std::unexpected(std::string("a window cannot be " + std::to_string(size.width) + " x " +
                                           std::to_string(size.height)));
    const int factor = scale();
    const int width = std::max(1, static_cast<int>(size.width) / factor);
    const int height = std::max(1, static_cast<int>(size.height) / factor);
    // The size hint binds GTK's own resize too, so a fixed window gets its new fixed size first.
    if (!m_resizable) fix_size(width, height);
    gtk_window_resize(m_window, width, height);
    if (GdkWindow* gdk_window = mapped_x11_window(m_window)) {
        if (auto move = take_pending_move(m_window)) {
            // One request for both, after the hints it must meet, which GTK would write only at its
            // next layout. GTK's own request for the same size follows then; every answer the
            // window manager gives carries the new size.
            GdkGeometry hints = m_hints;
            auto flags = static_cast<GdkWindowHints>(m_hint_flags | GDK_HINT_BASE_SIZE | GDK_HINT_WIN_GRAVITY);
            hints.base_width = hints.min_width;
            hints.base_height = hints.min_height;
            hints.win_gravity = gtk_window_get_gravity(m_window);
            gdk_window_set_geometry_hints(gdk_window, &hints, flags);
            gdk_window_move_resize(gdk_window, move->x, move->y, width, height);
        }
    }
    return {};
}

std::expected<void, std::string> GtkMainWindow::show() {
    if (!usable()) return window_gone();
    if (m_showing_held) {
        m_show_asked = true;
        if (m_on_show_asked) m_on_show_asked();
        return {};
    }
    gtk_widget_show_all(GTK_WIDGET(m_window));
    gtk_window_present(m_window);
    return {};
}

std::expected<void, std::string> GtkMainWindow::hide() {
    if (!usable()) return window_gone();
    if (m_showing_held) {
        m_show_asked = false;
        return {};
    }
    gtk_widget_hide(GTK_WIDGET(m_window));
    return {};
}

void GtkMainWindow::hold_showing(std::function<void()> show_asked) {
    m_showing_held = true;
    m_on_show_asked = std::move(show_asked);
}

void GtkMainWindow::release_showing() {
    m_showing_held = false;
    m_on_show_asked = nullptr;
    if (std::exchange(m_show_asked, false)) (void)show();
}

} // namespace keldrin::gtk
