#pragma once

#include "main/asset_table.h"
#include "main/backend.h"
#include "platform/gtk/gtk_window.h"

#include <expected>
#include <memory>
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

struct ShellOptions {
    // Lets WebKitWebDriver drive the page; only an automation build may set it.
    bool automation = false;
};

// One hidden GtkWindow holding a WebKitWebView that shows the front end from `assets` and carries
// the page's command calls to the backend. Everything runs on the GTK main thread.
class Shell {
public:
    // Builds the window and the view and starts loading the start page. GTK must be initialised.
    static std::expected<std::unique_ptr<Shell>, std::string> create(Backend& backend, AssetTable assets,
                                                                     ShellOptions options = {});
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    platform::Window& window() { return m_main_window; }

    // Runs the main loop until the user closes the window.
    void run();

    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }

private:
    Shell(Backend& backend, AssetTable assets, ShellOptions options);

    struct Callbacks;
    friend struct Callbacks;

    Backend& m_backend;
    AssetTable m_assets;
    ShellOptions m_options;
    GtkWindow* m_window = nullptr;
    WebKitWebContext* m_context = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkMainWindow m_main_window;
    bool m_window_destroyed = false;
};

} // namespace keldrin::gtk
