#include "platform/gtk/shell.h"

#include "platform/gtk/announcer.h"
#include "platform/gtk/glib_owners.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>
#include <webkit2/webkit2.h>

namespace keldrin::gtk {
namespace {

// The style sheet's page colour, shown until the page has drawn.
constexpr GdkRGBA page_background{0x1b / 255.0, 0x1b / 255.0, 0x1b / 255.0, 1.0};

bool from_app(const char* uri) {
    return uri != nullptr && std::string_view(uri).starts_with(app_origin);
}

// Ends every open message box and every other nested wait (ShellOptions::end_waits), whose loops
// would otherwise keep the process alive after the main window has gone.
void dismiss_message_boxes(const ShellOptions& options) {
    if (options.end_waits) options.end_waits();
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next)
        if (GTK_IS_DIALOG(item->data)) gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
    g_list_free(windows);
}

// Settles the page's promise for one call with the command's answer. Dropped unanswered, it
// leaves WebKit to settle it with an undefined value.
class ScriptReply {
public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context) : m_reply(reply), m_context(context) {}

    void operator()(platform::CallResult answer) {
        WebKitScriptMessageReply* reply = m_reply.get();
        if (!answer) {
            webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
            return;
        }
        if (answer->ok) {
            // The page parses the JSON text itself: far cheaper than building the value here and
            // carrying it across as an object.
            GObjectPtr<JSCValue> text{jsc_value_new_string(m_context.get(), answer->json.c_str())};
            webkit_script_message_reply_return_value(reply, text.get());
            return;
        }
        // A failure is a JSON string; the page gets its text as the error's message.
        GObjectPtr<JSCValue> value{jsc_value_new_from_json(m_context.get(), answer->json.c_str())};
        if (!value || !jsc_value_is_string(value.get())) {
            webkit_script_message_reply_return_error_message(reply, "the answer is not a JSON string");
            return;
        }
        const GSecret text{jsc_value_to_string(value.get())};
        webkit_script_message_reply_return_error_message(reply, text.get());
    }

private:
    struct Unref {
        void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
    };
    std::unique_ptr<WebKitScriptMessageReply, Unref> m_reply;
    GObjectPtr<JSCContext> m_context;
};

GdkPixbuf* window_icon(const WindowIcon& icon) {
    if (icon.side <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.side) * icon.side * 4)
        return nullptr;
    return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.side, icon.side,
                                    icon.side * 4, nullptr, nullptr);
}

// What the web process may hold before it gives memory back, in MB, and how often it checks, in
// seconds. Above the conservative share of the limit it collects the page's garbage, drops its
// caches and returns freed heap to the system: the unlocked view's web process kept 2 MB of malloc
// heap instead of 11, and the app's summed private memory 20 s after an unlock was 5-20 MB lower
// (bench/startup.sh), with no change seen in start-up or in Logout -> login view beyond the noise.
// The strict share, which would release more at a cost to the next frames, is set out of reach; the
// process is never killed.
constexpr unsigned web_memory_limit_mb = 100;
constexpr double memory_poll_interval_s = 5;
constexpr double conservative_share = 0.4;
constexpr double strict_share = 0.95;

// The web context of the one page: nothing kept on disk, caches sized for a page that never
// navigates away, and memory given back as it stops being needed.
WebKitWebContext* new_web_context() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, web_memory_limit_mb);
    webkit_memory_pressure_settings_set_poll_interval(pressure, memory_poll_interval_s);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, conservative_share);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, strict_share);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    // The network process takes the settings from here when it starts.
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    GObjectPtr<WebKitWebsiteDataManager> data_manager{webkit_website_data_manager_new_ephemeral()};
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                    data_manager.get(), "memory-pressure-settings", pressure,
                                                    nullptr));
    webkit_memory_pressure_settings_free(pressure);
    if (context != nullptr) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

} // namespace

void run_on_main_thread(std::move_only_function<void()> work) {
    using Work = std::move_only_function<void()>;
    // At the default priority, ahead of idle work: answers waiting for a save go out as soon as the
    // loop is free, even while the page keeps it busy.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

bool paint_with_cpu(const PaintingFacts& facts) {
    if (facts.chosen_by_user) return false;
    return facts.software_gl || !facts.render_node;
}

void choose_painting() {
    PaintingFacts facts;
    facts.chosen_by_user = g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") != nullptr;
    // Mesa reads the variable as a boolean.
    const char* software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    facts.software_gl = software != nullptr && *software != '\0' && std::string_view(software) != "0" &&
                        g_ascii_strcasecmp(software, "false") != 0 && g_ascii_strcasecmp(software, "no") != 0;
    // GLib rather than std::filesystem, whose directory iterator would bring std::shared_ptr's
    // inline code into the program, where WebKit's own calls to it would land.
    if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
        while (const char* name = g_dir_read_name(dri))
            if (std::string_view(name).starts_with("renderD")) facts.render_node = true;
        g_dir_close(dri);
    }
    if (paint_with_cpu(facts)) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// The GLib signal handlers; `data` is always the Shell.
struct Shell::Callbacks {
    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        const auto* shell = static_cast<Shell*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        const Asset* asset = find_asset(shell->m_assets, path != nullptr ? path : "", std::cerr);
        auto bytes = asset != nullptr ? decompress_asset(*asset)
                                      : std::unexpected(std::string("the front end has no /index.html"));
        if (!bytes) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
        GBytes* data_bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(),
            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
        const auto size = static_cast<gint64>(g_bytes_get_size(data_bytes));
        GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(data_bytes)};
        g_bytes_unref(data_bytes);

        GObjectPtr<WebKitURISchemeResponse> response{webkit_uri_scheme_response_new(stream.get(), size)};
        webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
        const std::string content_type(asset->content_type);
        webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
        // These headers replace the response's own, so the type goes in them too.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", content_type.c_str());
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    std::string(content_security_policy).c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // The page posts the JSON text of {cmd, args}; the promise settles with the answer's JSON text,
    // which the page parses, or rejects with the failure's text.
    static gboolean invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        // Script messages carry no origin: only our own page may be showing when one arrives.
        if (!from_app(webkit_web_view_get_uri(shell->m_view.get()))) {
            webkit_script_message_reply_return_error_message(reply, "forbidden");
            return TRUE;
        }
        if (!jsc_value_is_string(message)) {
            webkit_script_message_reply_return_error_message(reply,
                                                             "a call must be the JSON text of {cmd, args}");
            return TRUE;
        }
        // The answer may come after this returns: the reply and the context that makes its value are
        // kept until then.
        const GSecret call{jsc_value_to_string(message)};
        // May run a message box's nested loop, inside which further calls arrive here.
        shell->m_handle_call(call.get(), shell->m_main_window,
                             ScriptReply{webkit_script_message_reply_ref(reply),
                                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
        return TRUE;
    }

    // The page posts what a screen reader is to be told (its status region's words); there is no
    // answer to wait for.
    static gboolean announce(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply*,
                             gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        if (from_app(webkit_web_view_get_uri(shell->m_view.get())) && jsc_value_is_string(message)) {
            const GSecret text{jsc_value_to_string(message)};
            gtk::announce(shell->m_window.get(), text.get());
        }
        return TRUE;
    }

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Main frame and subframes alike: nothing but our own pages.
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            if (from_app(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // Anything the view cannot show would become a download.
            if (webkit_response_policy_decision_is_mime_type_supported(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision)))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // window.open() asks for a new view here rather than through a policy decision.
    static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                 gpointer) {
        return TRUE;
    }

    // Closing the window ends the loop, and any message box still open. The window itself lives on
    // until the shell goes, so a command inside a box's loop can finish and answer.
    static gboolean close_window(GtkWidget* window, GdkEvent*, gpointer data) {
        gtk_widget_hide(window);
        gtk_main_quit();
        dismiss_message_boxes(static_cast<Shell*>(data)->m_options);
        return TRUE;
    }

#ifdef KELDRIN_AUTOMATION
    static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        (void)shell->m_main_window.show();
        return shell->m_view.get();
    }

    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "keldrin");
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
    }

    // The driver ends a session by closing the page, and counts it closed once the view is gone.
    static void automation_close(WebKitWebView*, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        gtk_widget_destroy(GTK_WIDGET(shell->m_window.get()));
        gtk_main_quit();
        dismiss_message_boxes(shell->m_options);
    }
#endif
};

Shell::Shell(platform::CallHandler handle_call, AssetTable assets, ShellOptions options)
    : m_handle_call(std::move(handle_call)), m_assets(assets), m_options(options),
      m_main_window(nullptr, WindowConfig{}.minimum_size) {}

std::expected<std::unique_ptr<Shell>, std::string> Shell::create(platform::CallHandler handle_call,
                                                                 AssetTable assets, ShellOptions options) {
#ifndef KELDRIN_AUTOMATION
    if (options.automation) return std::unexpected(std::string("this build has no automation support"));
#endif
    std::ostringstream ignored;
    if (find_asset(assets, "/", ignored) == nullptr)
        return std::unexpected(std::string("The embedded front end has no index.html."));

    std::unique_ptr<Shell> shell{new Shell(std::move(handle_call), assets, options)};
    const WindowConfig config;

    shell->m_web_context.reset(new_web_context());
    WebKitWebContext* context = shell->m_web_context.get();
    if (context == nullptr) return std::unexpected(std::string("The web context could not be created."));
    webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), Callbacks::serve,
                                           shell.get(), nullptr);
    // Secure and CORS-enabled, never "local": a local scheme's module scripts do not run.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());

    GObjectPtr<WebKitUserContentManager> content{webkit_user_content_manager_new()};
    // The handler first: a message that arrives before it is lost.
    g_signal_connect(content.get(), "script-message-with-reply-received::invoke",
                     G_CALLBACK(Callbacks::invoke), shell.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "invoke",
                                                                                nullptr))
        return std::unexpected(std::string("The command channel could not be registered."));
    g_signal_connect(content.get(), "script-message-with-reply-received::announce",
                     G_CALLBACK(Callbacks::announce), shell.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "announce",
                                                                                nullptr))
        return std::unexpected(std::string("The announcement channel could not be registered."));

    // Always composited: WebKit draws backdrop filters, the blurred layers behind dialogs and
    // popups, only when it composites the page with GL. Without it the first frame after show comes
    // a little sooner, but every layer leaves the window behind it sharp.
    GObjectPtr<WebKitSettings> settings{webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS, "enable-developer-extras",
        FALSE, "javascript-can-open-windows-automatically", FALSE, "enable-page-cache", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "enable-webgl", FALSE, "enable-webaudio", FALSE,
        nullptr)};

    // WebKit composites nothing where GL is unusable or WEBKIT_DISABLE_COMPOSITING_MODE is set, and
    // then says so here: the layers dim what lies behind them instead.
    if (webkit_settings_get_hardware_acceleration_policy(settings.get()) ==
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
        WebKitUserStyleSheet* dimmed = webkit_user_style_sheet_new(
            std::string(unblurred_layer_style).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content.get(), dimmed);
        webkit_user_style_sheet_unref(dimmed);
    }

    // Owned by the shell as well as, later, by the window.
    shell->m_view = owned_sink(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(), "settings",
        settings.get(), "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr)));
    WebKitWebView* view = shell->m_view.get();
    if (view == nullptr) return std::unexpected(std::string("The web view could not be created."));
    webkit_web_view_set_background_color(view, &page_background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(Callbacks::decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(Callbacks::create_view), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(Callbacks::context_menu), nullptr);

#ifdef KELDRIN_AUTOMATION
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(Callbacks::automation_started),
                         shell.get());
        g_signal_connect(view, "close", G_CALLBACK(Callbacks::automation_close), shell.get());
    }
#endif

    // Loading starts the web process, the longest step of start-up: the rest overlaps with it.
    webkit_web_view_load_uri(view, std::string(start_page).c_str());

    shell->m_window = owned_sink(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* window = shell->m_window.get();
    shell->m_main_window = GtkMainWindow(window, config.minimum_size);
    gtk_window_set_title(window, std::string(config.title).c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.size.width),
                                static_cast<int>(config.size.height));
    gtk_window_set_resizable(window, TRUE);
    (void)shell->m_main_window.set_resizable(true); // the user's minimum size
    if (GObjectPtr<GdkPixbuf> icon{window_icon(options.icon)}) {
        gtk_window_set_icon(window, icon.get());
        gtk_window_set_default_icon(icon.get()); // message boxes too
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The view is the window's focus from the start: shown, the window hands the keyboard to the
    // page at once rather than holding it itself (a screen reader said only "frame" there).
    gtk_widget_grab_focus(GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(Callbacks::close_window), shell.get());
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<Shell*>(data)->m_window_destroyed = true;
                     }),
                     shell.get());
    return shell;
}

Shell::~Shell() {
    if (m_window && !m_window_destroyed) gtk_widget_destroy(GTK_WIDGET(m_window.get()));
}

void Shell::run() {
    gtk_main();
}

} // namespace keldrin::gtk
