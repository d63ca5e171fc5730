// The yardstick of the start-up benchmark (startup.sh): a bare WebKitGTK window, as any program that
// shows one page would open it. Default web context and settings, an 800 x 600 window, and a small
// page of a heading, a text input and a button given as a string.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {
constexpr const char* page =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Bare</title></head>"
    "<body style='background:#1b1b1b;color:#eee;font-family:sans-serif'>"
    "<h1>Bare web view</h1><input type='password' autofocus><button>Unlock</button></body></html>";
} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
