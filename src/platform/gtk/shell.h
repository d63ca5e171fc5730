#pragma once

#include "platform/asset_table.h"
#include "platform/call_channel.h"
#include "platform/gtk/glib_owners.h"
#include "platform/gtk/gtk_window.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace keldrin::gtk {

// The main window's fixed configuration, in logical pixels.
struct WindowConfig {
    std::string_view title = "Keldrin - Password Manager";
    platform::Size size{800, 600};
    platform::Size minimum_size{800, 600};
};

// The page is served from this private scheme and origin; only it may navigate and call commands.
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://main/";
// The page root: the front end's router starts at "/", and the scheme serves index.html for it.
inline constexpr std::string_view start_page = "app://main/";

// What the scheme sends with every file: only the app's own scripts, styles and images, no frames.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "frame-src 'none'; object-src 'none'; base-uri 'none'";

// The window's icon: `side` x `side` pixels of raw RGBA, rows from the top.
struct WindowIcon {
    std::span<const std::uint8_t> rgba;
    int side = 0;
};

struct ShellOptions {
    // Lets WebKitWebDriver drive the page; only an automation build may set it.
    bool automation = false;
    WindowIcon icon;
};

// One hidden GtkWindow holding a WebKitWebView that shows the front end from `assets` and carries
// the page's command calls to `handle_call`. Everything runs on the GTK main thread.
class Shell {
public:
    // Builds the window and the view and starts loading the start page. GTK must be initialised.
    static std::expected<std::unique_ptr<Shell>, std::string>
    create(platform::CallHandler handle_call, AssetTable assets, ShellOptions options = {});
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    platform::Window& window() { return m_main_window; }

    // Runs the main loop until the user closes the window.
    void run();

    GtkWindow* gtk_window() const { return m_window.get(); }
    WebKitWebView* web_view() const { return m_view.get(); }

private:
    Shell(platform::CallHandler handle_call, AssetTable assets, ShellOptions options);

    struct Callbacks;
    friend struct Callbacks;

    platform::CallHandler m_handle_call;
    AssetTable m_assets;
    ShellOptions m_options;
    // Released in the reverse order: the window, then the view it holds, then the view's context.
    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<GtkWindow> m_window;
    GtkMainWindow m_main_window;
    bool m_window_destroyed = false;
};

} // namespace keldrin::gtk
