#pragma once

#include "platform/asset_table.h"
#include "platform/call_channel.h"
#include "platform/gtk/glib_owners.h"
#include "platform/gtk/gtk_window.h"

#include <cstdint>
#include <expected>
#include <functional>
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

// Where WebKit cannot composite, it draws no backdrop filter: the dialogs' and popups' layers,
// blurred everywhere else, dim the window behind them instead.
inline constexpr std::string_view unblurred_layer_style =
    ".add-section-wrapper, .add-field-popup { background-color: rgba(0, 0, 0, 0.5); }";

// What decides how WebKit paints the page's tiles (it composites them with GL either way).
struct PaintingFacts {
    bool chosen_by_user = false; // WEBKIT_SKIA_ENABLE_CPU_RENDERING is set
    bool software_gl = false;    // LIBGL_ALWAYS_SOFTWARE asks Mesa for its software renderer
    bool render_node = false;    // a GPU is there: /dev/dri holds a render node
};

// WebKit paints with the GPU by default. On Mesa's software renderer (no GPU) that painting is far
// slower than its own CPU painting: the first frame after show came twice as late, and frames of an
// idle view stalled for seconds. The user's own choice stands.
bool paint_with_cpu(const PaintingFacts& facts);

// Applies paint_with_cpu to the environment that WebKit's processes read. Call it first thing in
// main(), before GTK or any other thread starts.
void choose_painting();

// The window's icon: `side` x `side` pixels of raw RGBA, rows from the top.
struct WindowIcon {
    std::span<const std::uint8_t> rgba;
    int side = 0;
};

struct ShellOptions {
    // Lets WebKitWebDriver drive the page; only an automation build may set it.
    bool automation = false;
    WindowIcon icon;
    // Called when the main window closes, with the open message boxes: ends whatever else waits in
    // a nested loop of its own (the desktop's waits for permission to type).
    std::function<void()> end_waits;
};

// Has `work` run on the GTK main thread, between its events (also inside a message box's loop). Safe
// to call from any thread.
void run_on_main_thread(std::move_only_function<void()> work);

// One hidden GtkWindow holding a WebKitWebView that shows the front end from `assets` and carries
// the page's command calls to `handle_call`, which answers each one there and then or later. Every call
// and answer is on the GTK main thread.
class Shell {
public:
    // Builds the window and the view and starts loading the start page. GTK must be initialised.
    [[nodiscard]] static std::expected<std::unique_ptr<Shell>, std::string>
    create(platform::CallHandler handle_call, AssetTable assets, ShellOptions options = {});
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    GtkMainWindow& window() { return m_main_window; }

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
