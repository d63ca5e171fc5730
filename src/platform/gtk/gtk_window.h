#pragma once

#include "platform/window.h"

#include <functional>
#include <gtk/gtk.h>

namespace keldrin::gtk {

// The main window's geometry as the window commands see it, in physical pixels.
//
// X11 has one minimum-size hint, which GTK also applies to programmatic resizes, and
// gtk_window_set_resizable(FALSE) makes a window holding a web view snap to the view's natural size.
// So "not resizable" is a minimum equal to the maximum at the size being set, and "resizable"
// restores the user's minimum.
//
// Under an X11 window manager a mapped window is moved and resized in one configure request, sent
// after the new size hints. GTK takes every ConfigureNotify that comes while one of its own requests
// is unanswered for the answer to it: a separate move's answer, still carrying the old size, would
// then make GTK ask again for the old size, raised to the minimum (800 x 600 instead of 850 x 600).
//
// On Wayland GTK draws the window's title bar and shadow itself. Its size hints count them, while
// gtk_window_get_size and gtk_window_resize do not: the hints get the decoration added, so that the
// sizes here stay those of the client area, as on X11. The compositor places the window there, so
// set_position does nothing and succeeds.
class GtkMainWindow final : public platform::Window {
public:
    // `minimum` is the smallest size the user may drag the window to, in logical pixels.
    GtkMainWindow(GtkWindow* window, platform::Size minimum);

    [[nodiscard]] std::expected<platform::Point, std::string> inner_position() override;
    [[nodiscard]] std::expected<platform::Size, std::string> inner_size() override;
    [[nodiscard]] std::expected<void, std::string> set_resizable(bool resizable) override;
    [[nodiscard]] std::expected<void, std::string> set_position(platform::Point outer_position) override;
    [[nodiscard]] std::expected<void, std::string> set_inner_size(platform::Size size) override;
    [[nodiscard]] std::expected<void, std::string> show() override;
    [[nodiscard]] std::expected<void, std::string> hide() override;

    // Until release_showing, show and hide are only remembered: a successor's window waits hidden
    // for its turn, whatever the page asks meanwhile. `show_asked` is called when the page asks to
    // show it meanwhile (its first view is drawn).
    void hold_showing(std::function<void()> show_asked = {});
    void release_showing();

private:
    bool usable() const;
    int scale() const;
    // What GTK's size hints count beyond the client area, in logical pixels: nothing on X11.
    struct Decoration {
        int width = 0;
        int height = 0;
    };
    Decoration decoration();
    void fix_size(int width, int height);
    void restore_minimum();
    void set_hints(const GdkGeometry& geometry, GdkWindowHints flags);

    GtkWindow* m_window;
    platform::Size m_minimum;
    bool m_resizable = true;
    // The size hints last given to GTK.
    GdkGeometry m_hints{};
    GdkWindowHints m_hint_flags{};
    bool m_showing_held = false;
    bool m_show_asked = false;
    std::function<void()> m_on_show_asked;
};

} // namespace keldrin::gtk
