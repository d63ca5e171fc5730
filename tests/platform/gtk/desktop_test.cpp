/*
 * Tests the GTK desktop backend against a live display, with the fixture running the GTK main
 * loop. Message boxes block until dismissed, so a timer callback reads and answers them from
 * inside that loop. The clipboard tests check the targets offered, the password-manager hint,
 * clearing the primary selection, and recognising the desktop's own clipboard text. Typing sends
 * X11 key events from a second thread while the test thread pumps the loop, so the events get
 * delivered to real entry widgets.
 */
#include "commands/desktop_commands.h"
#include "platform/gtk/gtk_desktop.h"
#include "support/gtk/gtk_fixture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

namespace keldrin::testing {
namespace {

using platform::MessageIcon;

class GtkDesktopTest : public GtkTest {
protected:
    // Each test gets a fresh desktop object through the fixture.
    gtk::GtkDesktop desktop;
};

// The defaults are the opposite of what every case expects (no type, not modal, has a parent). So
// if the box is never found, every check fails.
struct SeenBox {
    std::string title;
    std::string text;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    bool modal = false;
    bool has_parent = true;
};

// Reads the open message box, then presses its OK button.
gboolean answer_box(gpointer data) {
    // The data pointer is the SeenBox that the test registered together with the timer.
    auto* seen = static_cast<SeenBox*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        // Only a visible message dialog counts. Other toplevels, and boxes not yet shown, are
        // passed over until a later tick.
        if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
        GtkWindow* box = GTK_WINDOW(item->data);
        gchar* text = nullptr;
        g_object_get(box, "text", &text, "message-type", &seen->type, nullptr);
        seen->text = text != nullptr ? text : "";
        g_free(text);
        seen->title = gtk_window_get_title(box) != nullptr ? gtk_window_get_title(box) : "";
        seen->modal = gtk_window_get_modal(box);
        seen->has_parent = gtk_window_get_transient_for(box) != nullptr;
        // The response ends the dialog, which lets show_message return to the test.
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        g_list_free(windows);
        return G_SOURCE_REMOVE;
    }
    g_list_free(windows);
    // Keeps the 20 ms timer running until the box appears.
    return G_SOURCE_CONTINUE; // not open yet
}

TEST_F(GtkDesktopTest, MessageBoxIsModalWithoutParentAndReturnsOnceDismissed) {
    const std::tuple<MessageIcon, GtkMessageType, std::string> cases[] = {
        {MessageIcon::Error, GTK_MESSAGE_ERROR, "Grüße: the vault could not be read"},
        {MessageIcon::Warning, GTK_MESSAGE_WARNING, "Invalid Password"},
        {MessageIcon::Info, GTK_MESSAGE_INFO, ""},
    };
    for (const auto& [icon, type, text] : cases) {
        SeenBox seen;
        // The timer has to be added before the call, because show_message does not return until
        // the box is answered.
        const guint source = g_timeout_add(20, answer_box, &seen);
        desktop.show_message("Keldrin - PasswordManager", text, icon);
        // Drops the timer if it is still pending, so it cannot fire later with a pointer to this
        // loop's SeenBox after it is gone.
        g_source_remove_by_user_data(&seen);
        (void)source;
        EXPECT_EQ(seen.title, "Keldrin - PasswordManager");
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.type, type);
        EXPECT_TRUE(seen.modal);
        EXPECT_FALSE(seen.has_parent);
    }
}

TEST_F(GtkDesktopTest, ClipboardOffersTheTextAndThePasswordManagerHint) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Each put replaces the previous owner's content. The empty text is included to check that an
    // empty copy still offers every target.
    for (const std::string text : {"Grüße € 😀 ok", "second value", ""}) {
        ASSERT_TRUE(desktop.put_on_clipboard(text));

        GdkAtom* targets = nullptr;
        gint count = 0;
        ASSERT_TRUE(gtk_clipboard_wait_for_targets(clipboard, &targets, &count));
        std::vector<std::string> names;
        for (gint i = 0; i < count; ++i) {
            gchar* name = gdk_atom_name(targets[i]);
            names.emplace_back(name);
            g_free(name);
        }
        g_free(targets);
        for (const char* expected :
             {"UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8", "x-kde-passwordManagerHint"})
            EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;

        // Reading back through GTK goes through the selection machinery, so the text has to
        // survive the conversion unchanged, including multibyte characters.
        gchar* read = gtk_clipboard_wait_for_text(clipboard);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::string(read), text);
        g_free(read);

        GtkSelectionData* hint = gtk_clipboard_wait_for_contents(
            clipboard, gdk_atom_intern_static_string("x-kde-passwordManagerHint"));
        ASSERT_NE(hint, nullptr);
        gint length = 0;
        const guchar* bytes = gtk_selection_data_get_data_with_length(hint, &length);
        // The hint target carries the fixed bytes "secret", a separate value from the copied text.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)),
                  "secret");
        gtk_selection_data_free(hint);
    }
}

// What a middle click would paste: the text of the primary selection, or nothing.
std::optional<std::string> primary_text() {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    g_free(text);
    return copy;
}

// The primary selection is set by another owner on top of the desktop's clipboard copy, so only
// clearing the primary should take that value away.
TEST_F(GtkDesktopTest, ClearingThePrimarySelectionLeavesTheClipboard) {
    GtkClipboard* primary = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
    ASSERT_TRUE(desktop.put_on_clipboard("copied value"));
    gtk_clipboard_set_text(primary, "selected value", -1);
    ASSERT_EQ(primary_text(), "selected value");

    desktop.clear_primary_selection();
    // Clearing leaves the primary selection with no owner at all, rather than with an empty text.
    EXPECT_EQ(gdk_selection_owner_get(GDK_SELECTION_PRIMARY), nullptr);
    EXPECT_EQ(primary_text(), std::nullopt);
    gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(std::string(copied), "copied value");
    g_free(copied);
    // A second clear, when no primary selection is held, must not affect anything.
    desktop.clear_primary_selection(); // nothing held: nothing happens
}

// What a logout hands to the app's next image: the text only while the clipboard still holds it.
TEST_F(GtkDesktopTest, KnowsTheTextItHoldsOnTheClipboard) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, "someone else's", -1);
    EXPECT_EQ(desktop.clipboard_text(), std::nullopt);
    ASSERT_TRUE(desktop.put_on_clipboard("first"));
    ASSERT_TRUE(desktop.put_on_clipboard("copied value"));
    EXPECT_EQ(desktop.clipboard_text(), SecretString("copied value"));
    // Once someone else replaces the text, the desktop no longer claims the clipboard, even though
    // it put text there earlier.
    gtk_clipboard_set_text(clipboard, "someone else's", -1);
    EXPECT_EQ(desktop.clipboard_text(), std::nullopt);
}

TEST_F(GtkDesktopTest, TypesTextReturnAndTabIntoTheFocusedWindow) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* first = gtk_entry_new();
    GtkWidget* second = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(box), first);
    gtk_container_add(GTK_CONTAINER(box), second);
    gtk_container_add(GTK_CONTAINER(window), box);
    // Counts "activate" on the second entry. Return typed there should fire it exactly once.
    int activated = 0;
    g_signal_connect(second, "activate",
                     G_CALLBACK(+[](GtkEntry*, gpointer count) { ++*static_cast<int*>(count); }), &activated);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(first);
    // Waits until the window is mapped, because focusing an unmapped window would have no effect.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    // No window manager here: take the X focus ourselves.
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));

    // "€" and "ß" are not on the server's keyboard map: they go through a remapped keycode.
    auto events = key_events_for_text("user€\tpaßword 1\n");
    ASSERT_TRUE(events.has_value()) << events.error();
    std::expected<void, std::string> typed;
    std::atomic<bool> finished = false;
    // The keys are queued at the X server while this thread sends them; the loop must run to read them.
    std::thread typist([&] {
        typed = desktop.send_key_events(*events);
        finished = true;
    });
    // Waits up to 20 seconds for the sender to finish and for Return to arrive. The loop keeps
    // running meanwhile, so the queued keys get processed.
    const bool arrived = pump_until([&] { return finished && activated > 0; }, std::chrono::seconds(20));
    // The thread is joined before typed is read, so its result is fully written.
    typist.join();
    ASSERT_TRUE(typed.has_value()) << typed.error();
    ASSERT_TRUE(arrived);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(first)), "user€");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(second)), "paßword 1");
    EXPECT_EQ(activated, 1);
    gtk_widget_destroy(window);
}

TEST_F(GtkDesktopTest, TypingWithoutAnX11DisplayFails) {
    const std::string display = g_getenv("DISPLAY");
    // DISPLAY is put back before the asserts, so a failing check cannot leave later tests without
    // a display.
    g_unsetenv("DISPLAY");
    const platform::KeyEvent a[] = {{platform::KeyEvent::Key::Character, U'a', true}};
    const auto typed = desktop.send_key_events(a);
    g_setenv("DISPLAY", display.c_str(), TRUE);
    ASSERT_FALSE(typed.has_value());
    // With no display the call fails with this exact message instead of sending anything.
    EXPECT_EQ(typed.error(), "no X11 display");
}

TEST_F(GtkDesktopTest, DocumentsFolderIsAnAbsolutePath) {
    const auto folder = desktop.documents_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    // The path is streamed on failure so a relative result shows what was returned.
    EXPECT_TRUE(folder->is_absolute()) << *folder;
}

} // namespace
} // namespace keldrin::testing
