/*
 * Tests turning text into key events and the typing and clipboard commands against the fake
 * desktop of TestContext. key_events_for_text gives a press and a release per code point, with
 * newline and tab as keys of their own, and remote_type_text sends those events as one batch or
 * refuses. For each failure, the message box shows a short fixed text, while the output line adds
 * the reason after a colon.
 */
#include "commands/desktop_commands.h"
#include "commands/window_commands.h"
#include "support/fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keldrin {
namespace {

using keldrin::testing::ShownMessage;
using keldrin::testing::TestContext;
using platform::KeyEvent;
using platform::MessageIcon;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected events: a character key carries its code point, a special key carries 0.
KeyEvent press(char32_t c) {
    return {KeyEvent::Key::Character, c, true};
}
KeyEvent release(char32_t c) {
    return {KeyEvent::Key::Character, c, false};
}
KeyEvent press(KeyEvent::Key key) {
    return {key, 0, true};
}
KeyEvent release(KeyEvent::Key key) {
    return {key, 0, false};
}

// The expected message box for a failed command: the shared title, the given text and the error
// icon.
ShownMessage error_box(std::string text) {
    return {std::string(message_box_title), std::move(text), MessageIcon::Error};
}

TEST(KeyEventsForText, PressAndReleasePerCodePointWithReturnAndTab) {
    EXPECT_THAT(key_events_for_text("ab").value(),
                ElementsAre(press('a'), release('a'), press('b'), release('b')));
    EXPECT_THAT(key_events_for_text("a\nb").value(),
                ElementsAre(press('a'), release('a'), press(KeyEvent::Key::Return),
                            release(KeyEvent::Key::Return), press('b'), release('b')));
    EXPECT_THAT(key_events_for_text("\t").value(),
                ElementsAre(press(KeyEvent::Key::Tab), release(KeyEvent::Key::Tab)));
    // A carriage return is an ordinary character, not a second Return.
    EXPECT_THAT(key_events_for_text("\r\n").value(),
                ElementsAre(press('\r'), release('\r'), press(KeyEvent::Key::Return),
                            release(KeyEvent::Key::Return)));
    // Code points two and four bytes long in UTF-8 still give one press and one release each.
    EXPECT_THAT(key_events_for_text("ü😀").value(),
                ElementsAre(press(U'ü'), release(U'ü'), press(U'😀'), release(U'😀')));
    // Empty text gives an empty list, not a failure.
    EXPECT_THAT(key_events_for_text("").value(), IsEmpty());
}

TEST(KeyEventsForText, RefusesNulAndBrokenUtf8) {
    using namespace std::string_view_literals;
    // NUL anywhere, and any byte sequence that is not well-formed UTF-8, gives no value rather
    // than the events before it.
    for (std::string_view text : {"a\0b"sv, "\0"sv, "\xff"sv, "\xc3"sv, "\xc0\xaf"sv, "\xed\xa0\x80"sv,
                                  "\xf4\x90\x80\x80"sv, "a\x80"sv}) {
        EXPECT_FALSE(key_events_for_text(text).has_value()) << ::testing::PrintToString(text);
    }
}

TEST(RemoteTypeText, SendsOneBatchOfEvents) {
    TestContext t;
    remote_type_text(t.context, "line one\nline two");
    ASSERT_EQ(t.desktop.key_batches.size(), 1u);
    EXPECT_EQ(t.desktop.key_batches[0], key_events_for_text("line one\nline two").value());
    EXPECT_THAT(t.desktop.messages, IsEmpty());
    EXPECT_THAT(t.take_out_lines(), IsEmpty());
}

TEST(RemoteTypeText, EmptyTextSendsNothingAndShowsNothing) {
    TestContext t;
    // The fake would fail any typing call, so the empty message list shows the desktop was never
    // asked to type.
    t.desktop.typing_error = "would fail if called";
    remote_type_text(t.context, "");
    EXPECT_THAT(t.desktop.key_batches, IsEmpty());
    EXPECT_THAT(t.desktop.messages, IsEmpty());
    EXPECT_THAT(t.take_out_lines(), IsEmpty());
}

TEST(RemoteTypeText, NulIsRefusedBeforeAnythingIsSent) {
    TestContext t;
    remote_type_text(t.context, std::string_view("se\0cret", 7));
    EXPECT_THAT(t.desktop.key_batches, IsEmpty());
    // The box gives only the general text; the reason is in the output line alone.
    EXPECT_THAT(t.desktop.messages, ElementsAre(error_box("Error typing text")));
    EXPECT_THAT(t.take_out_lines(), ElementsAre("Error typing text: the text holds a NUL character"));
}

TEST(RemoteTypeText, DeliveryFailureIsShown) {
    TestContext t;
    // The fake's error text reaches the output line unchanged after the general text.
    t.desktop.typing_error = "only 2 of 4 key events were delivered";
    remote_type_text(t.context, "ab");
    EXPECT_THAT(t.desktop.messages, ElementsAre(error_box("Error typing text")));
    EXPECT_THAT(t.take_out_lines(), ElementsAre("Error typing text: only 2 of 4 key events were delivered"));
}

TEST(ClipboardCopy, PutsTheTextAsIs) {
    TestContext t;
    clipboard_copy(t.context, "Grüße 😀");
    // An empty string is still put on the clipboard rather than skipped.
    clipboard_copy(t.context, "");
    EXPECT_THAT(t.desktop.clipboard, ElementsAre("Grüße 😀", ""));
    EXPECT_THAT(t.desktop.messages, IsEmpty());
    EXPECT_THAT(t.take_out_lines(), IsEmpty());
}

TEST(ClipboardCopy, FailureIsLoggedThenShown) {
    TestContext t;
    t.desktop.clipboard_error = "clipboard is owned by another program";
    clipboard_copy(t.context, "secret");
    // As with typing, the box stays general and the output line carries the clipboard's own error.
    EXPECT_THAT(t.desktop.messages, ElementsAre(error_box("Error copying to clipboard")));
    EXPECT_THAT(t.take_out_lines(),
                ElementsAre("Error copying to clipboard: clipboard is owned by another program"));
}

} // namespace
} // namespace keldrin
