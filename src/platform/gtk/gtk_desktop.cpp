#include "platform/gtk/gtk_desktop.h"

#include "common/secret_string.h"
#include "platform/gtk/glib_owners.h"
#include "platform/gtk/portal_keyboard.h"
#include "platform/gtk/wayland_keymap.h"
#include "platform/gtk/x11_keyboard.h"
#include "platform/linux/documents_folder.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <memory>
#include <string>

namespace keldrin::gtk {
namespace {

enum ClipboardTarget : guint { TextTarget, PasswordHintTarget };

// The copied text, owned by the clipboard for as long as we hold the selection.
struct ClipboardSecret {
    SecretString text;
};

void serve_clipboard(GtkClipboard*, GtkSelectionData* selection, guint target, gpointer data) {
    const auto* secret = static_cast<const ClipboardSecret*>(data);
    if (target == PasswordHintTarget) {
        // Tells clipboard managers (KDE's among them) to keep the value out of their history.
        static constexpr char hint[] = "secret";
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                               reinterpret_cast<const guchar*>(hint), sizeof hint - 1);
        return;
    }
    gtk_selection_data_set_text(selection, secret->text.c_str(), static_cast<gint>(secret->text.size()));
}

// The text we hold on the clipboard now, if any.
ClipboardSecret* held_clipboard = nullptr;

void release_clipboard(GtkClipboard*, gpointer data) {
    if (held_clipboard == data) held_clipboard = nullptr;
    delete static_cast<ClipboardSecret*>(data);
}

GtkMessageType message_type(platform::MessageIcon icon) {
    switch (icon) {
    case platform::MessageIcon::Error:
        return GTK_MESSAGE_ERROR;
    case platform::MessageIcon::Warning:
        return GTK_MESSAGE_WARNING;
    case platform::MessageIcon::Info:
        return GTK_MESSAGE_INFO;
    }
    return GTK_MESSAGE_INFO;
}

bool on_wayland() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
}

} // namespace

GtkDesktop::GtkDesktop() {
    if (on_wayland())
        m_wayland_keymap =
            std::make_unique<WaylandKeymap>(gdk_wayland_display_get_wl_display(gdk_display_get_default()));
}

GtkDesktop::~GtkDesktop() = default;

void GtkDesktop::show_message(std::string_view title, std::string_view text, platform::MessageIcon icon) {
    const std::string message(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(icon), GTK_BUTTONS_OK,
                                               "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Runs a nested main loop: calls from the page are still handled meanwhile, re-entrantly.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

std::expected<void, std::string> GtkDesktop::put_on_clipboard(std::string_view text) {
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("UTF8_STRING"), 0, TextTarget},
        {const_cast<gchar*>("TEXT"), 0, TextTarget},
        {const_cast<gchar*>("STRING"), 0, TextTarget},
        {const_cast<gchar*>("text/plain;charset=utf-8"), 0, TextTarget},
        {const_cast<gchar*>("x-kde-passwordManagerHint"), 0, PasswordHintTarget},
    };
    // A Wayland clipboard belongs to a seat; GTK would crash taking it on a compositor that has none.
    if (on_wayland()) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        if (seat == nullptr || gdk_seat_get_pointer(seat) == nullptr)
            return std::unexpected(std::string("the Wayland display has no seat, so no clipboard"));
    }
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return std::unexpected(std::string("there is no clipboard"));
    auto* secret = new ClipboardSecret{SecretString(text)};
    // Taking the selection releases (and so wipes) the text copied before.
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), serve_clipboard,
                                     release_clipboard, secret)) {
        delete secret;
        return std::unexpected(std::string("could not take the clipboard selection"));
    }
    held_clipboard = secret;
    // A clipboard manager, if one runs, may keep the text after we end, as the system clipboard would.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
}

std::optional<SecretString> GtkDesktop::clipboard_text() const {
    if (held_clipboard == nullptr) return std::nullopt;
    return held_clipboard->text;
}

std::expected<void, std::string> GtkDesktop::send_key_events(std::span<const platform::KeyEvent> events) {
    // On Wayland XTest would reach XWayland's clients only: the compositor types for us instead.
    if (on_wayland()) {
        if (!m_portal_keyboard)
            m_portal_keyboard = std::make_unique<PortalKeyboard>(
                [keymap = m_wayland_keymap.get()](std::span<const std::uint32_t> keysyms)
                    -> std::expected<LockKeys, std::string> {
                    auto layout = keymap->current();
                    if (!layout) return std::unexpected("the keyboard layout is unknown: " + layout.error());
                    return check_layout_types(*layout, keysyms);
                },
                m_portal_waits);
        return m_portal_keyboard->send(events);
    }
    return X11Keyboard::send(events);
}

void GtkDesktop::clear_primary_selection() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    // Only a window of this process is ever named here: another client's selection is not ours to end.
    // The widget that holds it (the web view's, for a selected text) hears of the loss as from any
    // other owner and drops its data.
    if (gdk_selection_owner_get_for_display(display, GDK_SELECTION_PRIMARY) == nullptr) return;
    gtk_selection_owner_set_for_display(display, nullptr, GDK_SELECTION_PRIMARY, GDK_CURRENT_TIME);
}

void GtkDesktop::open_link(std::string_view link) {
    // The link goes whole to GIO, which picks the handler for its scheme; no shell ever parses it.
    GErrorOwner ignored;
    g_app_info_launch_default_for_uri(std::string(link).c_str(), nullptr, ignored.out());
}

std::expected<std::filesystem::path, std::string> GtkDesktop::documents_folder() {
    return platform::documents_folder();
}

} // namespace keldrin::gtk
