// The window that the real typing tests type into: a GTK text view that takes the focus and keeps
// what it receives in a file, written whole on every change. SIGUSR1 empties it.
// Usage: typing_target FILE   (FILE.focus holds 1 while the window has the focus, else 0)
#include <cstdio>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <string>

namespace {

std::string text_file;

void write_file(const std::string& path, const char* text) {
    // Written beside and renamed over, so that a reader never sees half of it.
    const std::string part = path + ".part";
    if (g_file_set_contents(part.c_str(), text, -1, nullptr)) std::rename(part.c_str(), path.c_str());
}

void save_text(GtkTextBuffer* buffer, gpointer) {
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    write_file(text_file, text);
    g_free(text);
}

void save_focus(GObject* window, GParamSpec*, gpointer) {
    write_file(text_file + ".focus", gtk_window_is_active(GTK_WINDOW(window)) ? "1" : "0");
}

gboolean clear_text(gpointer buffer) {
    gtk_text_buffer_set_text(GTK_TEXT_BUFFER(buffer), "", -1);
    save_text(GTK_TEXT_BUFFER(buffer), nullptr);
    return G_SOURCE_CONTINUE;
}

gboolean focus_when_mapped(GtkWidget* window, GdkEvent*, gpointer) {
    // Without a window manager (bare Xvfb) nobody else gives the window the focus.
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    return FALSE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) return 2;
    text_file = argv[1];
    write_file(text_file, "");
    write_file(text_file + ".focus", "0");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "typing target");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget* view = gtk_text_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    g_signal_connect(buffer, "changed", G_CALLBACK(save_text), nullptr);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(save_focus), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(focus_when_mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGUSR1, clear_text, buffer);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
    return 0;
}
