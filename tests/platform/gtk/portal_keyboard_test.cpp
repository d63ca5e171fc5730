/*
 * Tests for the portal keyboard and the GTK desktop's typing, run against the fake portal that the
 * PortalTest fixture provides as `portal`, together with its `waits`, `display` and
 * `iterate_until`. Text goes through key_events_for_text into key events; a PortalKeyboard maps
 * them to keysyms, runs its layout check, asks the portal for a keyboard session and sends each
 * keysym as a press and a release, which the fake records for comparison with `typed`. The middle
 * tests drive the typing command through a CommandContext, so that failures are seen as error
 * boxes and debug lines. The last ones check which way GtkDesktop types on the display GTK opened.
 */
#include "commands/command_context.h"
#include "commands/desktop_commands.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/keyboard_layout.h"
#include "platform/gtk/portal_keyboard.h"
#include "support/fakes.h"
#include "support/gtk/portal_fixture.h"
#include "support/process.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xkbcommon/xkbcommon.h>

namespace keldrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each keysym pressed, then released.
std::vector<PortalKey> typed(std::initializer_list<std::uint32_t> keysyms) {
    // For {'o', 'k'} this gives four keys: o pressed, o released, k pressed, k released.
    std::vector<PortalKey> keys;
    for (std::uint32_t keysym : keysyms) {
        keys.push_back({keysym, true});
        keys.push_back({keysym, false});
    }
    return keys;
}

std::vector<platform::KeyEvent> events_for(std::string_view text) {
    // A text that cannot be converted records a test failure and gives no events, so the send that
    // follows has nothing to type instead of reading an empty expected.
    auto events = key_events_for_text(text);
    EXPECT_TRUE(events.has_value()) << events.error();
    return events.value_or(std::vector<platform::KeyEvent>{});
}

// The password text that every typing path is checked with: a tab, a line feed, and characters
// that only some layouts have (€, ß).
constexpr std::string_view password_text = "user€\tpaßword 1\n";
// The tab and the line feed become the Tab (0xff09) and Return (0xff0d) keysyms, while € and ß
// keep their named keysyms 0x20ac and 0xdf.
const std::vector<PortalKey> password_keys =
    typed({'u', 's', 'e', 'r', 0x20ac, 0xff09, 'p', 'a', 0xdf, 'w', 'o', 'r', 'd', ' ', '1', 0xff0d});

// A layout check that lets everything through, for the tests of the portal's side.
std::expected<gtk::LockKeys, std::string> any_layout(std::span<const std::uint32_t>) {
    // A value-initialised LockKeys: no lock is tapped around the text and nothing is refused.
    return {};
}

// The layout check of a desktop whose keyboard has these XKB layouts (the first one active).
gtk::PortalKeyboard::LayoutCheck layout_check(const char* layouts) {
    // Context and keymap sit in shared pointers captured by the returned check, so they live as
    // long as the PortalKeyboard holding it; each call checks layout 0 with nothing locked or
    // latched.
    auto context = std::make_shared<gtk::XkbContext>(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    auto keymap = std::make_shared<gtk::XkbKeymap>(gtk::keymap_from_names(context->get(), layouts));
    return [context, keymap](std::span<const std::uint32_t> keysyms) {
        return gtk::check_layout_types(gtk::KeyboardLayout{keymap->get(), 0}, keysyms);
    };
}

using PortalKeyboardTest = PortalTest;

TEST_F(PortalKeyboardTest, TypesEachCharacterAsItsKeysymThroughOneSession) {
    const std::pair<std::string_view, std::vector<PortalKey>> cases[] = {
        {password_text, password_keys},
        {"→ж", typed({0x8fd, 0x6d6})},
        {"😀", typed({0x0101f600})},
        // Carriage return is a character like any other; Latin-1's edges and the first past it.
        {"a\r~\x7f", typed({'a', 0x0100000d, '~', 0x0100007f})},
        {"\u00a0ÿĀ", typed({0xa0, 0xff, 0x3c0})},
    };
    gtk::PortalKeyboard keyboard(any_layout, waits);
    for (const auto& [text, keys] : cases) {
        // Only the keys of this case are compared; the session is not touched, which is why one
        // session serves every case.
        portal->clear_keys();
        const auto sent = keyboard.send(events_for(text));
        ASSERT_TRUE(sent.has_value()) << sent.error();
        EXPECT_EQ(portal->keys(), keys) << text;
    }
    // Asked once, for the keyboard alone, and kept.
    EXPECT_EQ(portal->sessions_created(), 1);
    EXPECT_THAT(portal->devices_asked(), ElementsAre(1u));
    EXPECT_TRUE(keyboard.has_session());
}

TEST_F(PortalKeyboardTest, NothingToTypeAsksTheDesktopNothing) {
    gtk::PortalKeyboard keyboard(any_layout, waits);
    // An empty text succeeds without a session, as the zero count below shows.
    EXPECT_TRUE(keyboard.send({}).has_value());
    // A key with no keysym refuses the whole text before anything is sent.
    const platform::KeyEvent nul[] = {{platform::KeyEvent::Key::Character, U'a', true},
                                      {platform::KeyEvent::Key::Character, 0, true}};
    // Only the second event, the NUL character, has no keysym, yet even the 'a' before it is not
    // sent.
    const auto refused = keyboard.send(nul);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "a character that cannot be typed");
    EXPECT_EQ(portal->sessions_created(), 0);
    EXPECT_THAT(portal->keys(), IsEmpty());
}

TEST_F(PortalKeyboardTest, TextThatTheLayoutCannotTypeIsRefusedBeforeTheDesktopIsAsked) {
    // This first send passes the de check and opens the one session counted at the end.
    gtk::PortalKeyboard keyboard(layout_check("de"), waits);
    ASSERT_TRUE(keyboard.send(events_for(password_text)).has_value());
    portal->clear_keys();
    // The emoji is on no layout: nothing of the text is typed, not even what de has.
    const auto refused = keyboard.send(events_for("ä€😀"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "a character of the text is not on the keyboard layout, so none of it was typed");
    EXPECT_THAT(portal->keys(), IsEmpty());

    // A second keyboard with its own check: the us layout lacks ß, so it fails before asking, and
    // the session count stays at 1.
    gtk::PortalKeyboard us_keyboard(layout_check("us"), waits);
    EXPECT_FALSE(us_keyboard.send(events_for(password_text)).has_value()); // ß
    EXPECT_THAT(portal->keys(), IsEmpty());
    EXPECT_EQ(portal->sessions_created(), 1); // de's; the us keyboard never asked
}

TEST_F(PortalKeyboardTest, LayoutChangedWhileTheDesktopAskedIsCheckedAgain) {
    int checks = 0;
    // The check runs before the desktop is asked and again once the session is granted; here the
    // first passes and the second refuses, so after the user's answer nothing is sent.
    gtk::PortalKeyboard keyboard([&](std::span<const std::uint32_t>) -> std::expected<gtk::LockKeys, std::string> {
        if (++checks == 1) return {};
        return std::unexpected(std::string(gtk::not_on_layout));
    }, waits);
    const auto refused = keyboard.send(events_for("secret"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), gtk::not_on_layout);
    EXPECT_EQ(checks, 2);
    EXPECT_THAT(portal->keys(), IsEmpty());
    // The session the user granted is kept for the next typing.
    EXPECT_TRUE(keyboard.has_session());
}

TEST_F(PortalKeyboardTest, DesktopWithoutThePortalFails) {
    // With the fake gone, nothing answers on the bus for the portal.
    portal.reset();
    gtk::PortalKeyboard keyboard(any_layout, waits);
    const auto sent = keyboard.send(events_for("a"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_THAT(sent.error(), HasSubstr("the desktop offers no remote-desktop portal"));
    EXPECT_FALSE(keyboard.has_session());
}

TEST_F(PortalKeyboardTest, RefusalFailsAndTheNextTypingAsksAgain) {
    gtk::PortalKeyboard keyboard(any_layout, waits);
    // After a refusal no session is kept, so the Grant below makes the fake create a second one.
    portal->answer_with(FakePortal::Answer::Refuse);
    const auto refused = keyboard.send(events_for("secret"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "the desktop did not allow typing: the request was refused or cancelled on the desktop");
    EXPECT_THAT(portal->keys(), IsEmpty());
    EXPECT_FALSE(keyboard.has_session());

    portal->answer_with(FakePortal::Answer::Grant);
    ASSERT_TRUE(keyboard.send(events_for("ok")).has_value());
    EXPECT_EQ(portal->keys(), typed({'o', 'k'}));
    EXPECT_EQ(portal->sessions_created(), 2);
}

TEST_F(PortalKeyboardTest, SessionWithoutTheKeyboardFails) {
    // Granted, but without the keyboard: the send fails and the keyboard closes the session
    // itself.
    portal->answer_with(FakePortal::Answer::GrantPointerOnly);
    gtk::PortalKeyboard keyboard(any_layout, waits);
    const auto sent = keyboard.send(events_for("a"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "the desktop did not grant the keyboard");
    EXPECT_THAT(portal->keys(), IsEmpty());
    // The useless session is given back.
    EXPECT_TRUE(iterate_until([&] { return portal->sessions_closed_by_client() == 1; }));
}

TEST_F(PortalKeyboardTest, RejectedKeyStopsTheTyping) {
    // Typing stops at the first key the portal refuses: 'a' was already pressed and released and
    // stays typed, while 'b' is never sent.
    portal->reject_keysym(0x20ac); // €
    gtk::PortalKeyboard keyboard(any_layout, waits);
    const auto sent = keyboard.send(events_for("a€b"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "the portal did not take a key: No key for this keysym");
    EXPECT_EQ(portal->keys(), typed({'a'}));
}

TEST_F(PortalKeyboardTest, LockKeysAreTappedAroundTheTextEvenWhenTypingStopsHalfway) {
    // The Caps_Lock and Num_Lock keysyms.
    constexpr std::uint32_t caps_lock = 0xffe5;
    constexpr std::uint32_t num_lock = 0xff7f;
    gtk::PortalKeyboard keyboard(
        [](std::span<const std::uint32_t>) -> std::expected<gtk::LockKeys, std::string> {
            return gtk::LockKeys{caps_lock, num_lock};
        },
        waits);
    ASSERT_TRUE(keyboard.send(events_for("ab")).has_value());
    // Locks are tapped in the order the check gave them before the text and in reverse order after
    // it: caps, num, a, b, num, caps.
    EXPECT_EQ(portal->keys(), typed({caps_lock, num_lock, 'a', 'b', num_lock, caps_lock}));

    portal->clear_keys();
    portal->reject_keysym('b');
    ASSERT_FALSE(keyboard.send(events_for("ab")).has_value());
    // The rejected 'b' ends the text, but the closing taps still go out, so the locks return to
    // their state: caps, num, a, num, caps.
    EXPECT_EQ(portal->keys(), typed({caps_lock, num_lock, 'a', num_lock, caps_lock}));
}

TEST_F(PortalKeyboardTest, SessionClosedWhileTypingFailsAndTheNextTypingAsksAgain) {
    gtk::PortalKeyboard keyboard(any_layout, waits);
    portal->close_after_keys(3); // a pressed and released, b pressed
    const auto sent = keyboard.send(events_for("abc"));
    ASSERT_FALSE(sent.has_value());
    // The fake's error message is passed on after the keyboard's own prefix; the session is
    // dropped, so the next send opens a new one.
    EXPECT_EQ(sent.error(), "the portal did not take a key: Invalid session");
    EXPECT_FALSE(keyboard.has_session());

    portal->clear_keys();
    ASSERT_TRUE(keyboard.send(events_for("c")).has_value());
    EXPECT_EQ(portal->keys(), typed({'c'}));
    EXPECT_EQ(portal->sessions_created(), 2);
}

TEST_F(PortalKeyboardTest, SessionEndedByTheDesktopIsAskedForAgain) {
    gtk::PortalKeyboard keyboard(any_layout, waits);
    ASSERT_TRUE(keyboard.send(events_for("a")).has_value());
    portal->close_sessions();
    // The desktop's closing reaches the keyboard only through the main loop, so the loop is pumped
    // until the keyboard drops its session.
    ASSERT_TRUE(iterate_until([&] { return !keyboard.has_session(); }));

    ASSERT_TRUE(keyboard.send(events_for("b")).has_value());
    EXPECT_EQ(portal->keys(), typed({'a', 'b'}));
    EXPECT_EQ(portal->sessions_created(), 2);
}

TEST_F(PortalKeyboardTest, CallsArrivingWhileTheDesktopAsksAreHandledAndTypingFails) {
    gtk::PortalKeyboard keyboard(any_layout, waits);
    // Lives on this test's stack; the ASSERT below checks that the idle callback, which removes
    // itself after one run, ran during the outer send.
    struct Nested {
        gtk::PortalKeyboard* keyboard;
        std::optional<std::expected<void, std::string>> result;
    } nested{&keyboard, std::nullopt};
    // Runs inside the wait for the session, as a command from the page would.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* nested = static_cast<Nested*>(data);
            const platform::KeyEvent x[] = {{platform::KeyEvent::Key::Character, U'x', true},
                                            {platform::KeyEvent::Key::Character, U'x', false}};
            // The outer send is still waiting for the session here, so this nested send fails at
            // once instead of starting a second request.
            nested->result = nested->keyboard->send(x);
            return G_SOURCE_REMOVE;
        },
        &nested);
    // The outer send still succeeds, and only its 'a' reaches the portal.
    const auto sent = keyboard.send(events_for("a"));
    ASSERT_TRUE(sent.has_value()) << sent.error();
    ASSERT_TRUE(nested.result.has_value()) << "the nested call was not handled during the wait";
    ASSERT_FALSE(nested.result->has_value());
    EXPECT_EQ(nested.result->error(), "the desktop is still being asked to allow typing");
    EXPECT_EQ(portal->keys(), typed({'a'}));
}

TEST_F(PortalKeyboardTest, ClosingTheAppEndsTheWaitForTheDesktop) {
    // The fake never answers, so only end_all can end the send's wait.
    portal->answer_with(FakePortal::Answer::Never);
    gtk::PortalKeyboard keyboard(any_layout, waits);
    // What the shell does when the main window closes while the desktop is still asking.
    g_idle_add(
        [](gpointer waits) -> gboolean {
            // Fires from the main loop that the waiting send pumps.
            static_cast<gtk::PortalWaits*>(waits)->end_all();
            return G_SOURCE_REMOVE;
        },
        &waits);
    const auto sent = keyboard.send(events_for("secret"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "Keldrin was closed before the desktop answered the request to type");
    EXPECT_FALSE(keyboard.has_session());
    EXPECT_THAT(portal->keys(), IsEmpty());
    // The question is taken back from the desktop.
    EXPECT_TRUE(iterate_until([&] { return portal->sessions_closed_by_client() == 1; }));
}

// ---------------------------------------------------------------------------------------------
// The GTK desktop picks the way to type by the display GTK opened.

// Shows messages as the fake does; types through a portal keyboard with the given layout check.
class PortalTypingDesktop : public FakeDesktop {
public:
    // waits is declared before keyboard, so it is built first and already exists when the keyboard
    // is constructed with it.
    explicit PortalTypingDesktop(gtk::PortalKeyboard::LayoutCheck check) : keyboard(std::move(check), waits) {}
    std::expected<void, std::string> send_key_events(std::span<const platform::KeyEvent> events) override {
        return keyboard.send(events);
    }
    gtk::PortalWaits waits;
    gtk::PortalKeyboard keyboard;
};

class TypingCommandThroughThePortal : public PortalTest {
protected:
    std::vector<std::string> out_lines() { return lines_of(out.str()); }

    PortalTypingDesktop desktop{layout_check("de")};
    std::ostringstream out;
    std::ostringstream err;
    // The debug log writes into out and err, so out_lines can read back what a command logged.
    CommandContext context{desktop, DebugLog{out, err}, {}};
};

TEST_F(TypingCommandThroughThePortal, TypesAndKeepsTheSession) {
    // remote_type_text returns nothing; its failures are only seen in desktop.messages and out.
    remote_type_text(context, password_text);
    EXPECT_EQ(portal->keys(), password_keys);
    portal->clear_keys();
    remote_type_text(context, "→");
    EXPECT_EQ(portal->keys(), typed({0x8fd}));
    EXPECT_EQ(portal->sessions_created(), 1);
    EXPECT_THAT(desktop.messages, IsEmpty());
    EXPECT_THAT(out_lines(), IsEmpty());
}

TEST_F(TypingCommandThroughThePortal, FailuresEndInTheErrorBoxAndADebugLineWithoutTheText) {
    const ShownMessage box{std::string(message_box_title), "Error typing text", platform::MessageIcon::Error};
    // The emoji is on no layout: refused before the desktop is asked.
    remote_type_text(context, "pä😀");
    // The emoji fails the de check, so no session was asked for.
    EXPECT_EQ(portal->sessions_created(), 0);
    portal->answer_with(FakePortal::Answer::Refuse);
    remote_type_text(context, "secret");
    EXPECT_THAT(portal->keys(), IsEmpty());
    // One error box per failed command, both with the same title and text.
    EXPECT_THAT(desktop.messages, ElementsAre(box, box));
    // The debug lines carry the error alone, never the text that was to be typed.
    EXPECT_THAT(out_lines(),
                ElementsAre("Error typing text: a character of the text is not on the keyboard layout, so none "
                            "of it was typed",
                            "Error typing text: the desktop did not allow typing: the request was refused or "
                            "cancelled on the desktop"));
}

TEST_F(TypingCommandThroughThePortal, DesktopWithoutThePortalEndsInTheErrorBox) {
    portal.reset();
    remote_type_text(context, "secret");
    EXPECT_EQ(desktop.messages.size(), 1u);
    ASSERT_EQ(out_lines().size(), 1u);
    EXPECT_THAT(out_lines()[0], HasSubstr("Error typing text: the desktop offers no remote-desktop portal"));
}

// ---------------------------------------------------------------------------------------------
// The GTK desktop picks the way to type by the display GTK opened.

// Shows messages as the fake does; copies through the real GTK desktop.
class GtkClipboardDesktop : public FakeDesktop {
public:
    // Only the clipboard goes to the real GtkDesktop; everything else stays the fake's.
    std::expected<void, std::string> put_on_clipboard(std::string_view text) override {
        return gtk_desktop.put_on_clipboard(text);
    }
    gtk::GtkDesktop gtk_desktop;
};

class GtkDesktopOnWayland : public PortalTest {
protected:
    void SetUp() override {
        // Skipping here returns before PortalTest::SetUp, so a skipped test prepares no portal.
        if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display))
            GTEST_SKIP() << "not on a Wayland display";
        PortalTest::SetUp();
    }

    std::vector<std::string> out_lines() { return lines_of(out.str()); }

    GtkClipboardDesktop desktop;
    std::ostringstream out;
    std::ostringstream err;
    CommandContext context{desktop, DebugLog{out, err}, {}};
};

TEST_F(GtkDesktopOnWayland, WithoutAKeyboardLayoutTypingIsRefusedBeforeTheDesktopIsAsked) {
    // A headless compositor may give no keyboard at all; then nothing can be known to type.
    if (gdk_display_get_default_seat(display) != nullptr &&
        gdk_seat_get_keyboard(gdk_display_get_default_seat(display)) != nullptr)
        GTEST_SKIP() << "this compositor has a keyboard";
    // Called on the GtkDesktop directly: this test is about its error, not the command's box.
    const auto sent = desktop.gtk_desktop.send_key_events(events_for("a"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_THAT(sent.error(), HasSubstr("the keyboard layout is unknown: the Wayland compositor"));
    EXPECT_EQ(portal->sessions_created(), 0);
    EXPECT_THAT(portal->keys(), IsEmpty());
}

TEST_F(GtkDesktopOnWayland, ClipboardWithoutASeatFailsRatherThanCrashing) {
    // Headless compositors have no seat; GTK would dereference the missing one.
    if (gdk_display_get_default_seat(display) != nullptr) GTEST_SKIP() << "this compositor has a seat";
    // The failure comes back as the command's error box and a debug line, not as a crash.
    clipboard_copy(context, "secret");
    EXPECT_THAT(desktop.messages,
                ElementsAre(ShownMessage{std::string(message_box_title), "Error copying to clipboard",
                                         platform::MessageIcon::Error}));
    EXPECT_THAT(out_lines(),
                ElementsAre("Error copying to clipboard: the Wayland display has no seat, so no clipboard"));
}

TEST_F(PortalTest, GtkDesktopOnX11TypesThroughXTestAndAsksThePortalNothing) {
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) GTEST_SKIP() << "not on an X11 display";
    // On X11 GtkDesktop types through XTest, so the fake portal sees no session and no keys.
    gtk::GtkDesktop desktop;
    const auto sent = desktop.send_key_events(events_for("a"));
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(portal->sessions_created(), 0);
    EXPECT_THAT(portal->keys(), IsEmpty());
}

} // namespace
} // namespace keldrin::testing
