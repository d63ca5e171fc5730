#include "commands/desktop_commands.h"
#include "platform/gtk/keyboard_layout.h"
#include "platform/gtk/keysyms.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <xkbcommon/xkbcommon.h>

namespace keldrin::testing {
namespace {

using platform::KeyEvent;

std::optional<std::uint32_t> keysym_of(char32_t character) {
    return gtk::keysym_for(KeyEvent{KeyEvent::Key::Character, character, true});
}

TEST(Keysyms, CharactersTakeTheKeysymsThatKeyboardsGiveThem) {
    const std::pair<char32_t, std::optional<std::uint32_t>> cases[] = {
        {U'a', 0x61}, {U'~', 0x7e}, {U'\u00a0', 0xa0}, {U'ß', 0xdf}, {U'ÿ', 0xff},
        // Named keysyms past Latin-1: what a layout's keys carry, so what a compositor finds there.
        {U'€', 0x20ac}, {U'→', 0x8fd}, {U'ж', 0x6d6}, {U'Ж', 0x6f6}, {U'Ā', 0x3c0}, {U'Ω', 0x7d9},
        // No keysym was ever named for these: the Unicode keysym.
        {U'😀', 0x0101f600}, {U'中', 0x01004e2d},
        {U'\uFDD0', 0x0100fdd0}, {U'\U0010FFFF', 0x0110ffff},
        // Control characters are characters too, never the Return, BackSpace, Escape or Delete key.
        {U'\r', 0x0100000d}, {U'\b', 0x01000008}, {U'\x1b', 0x0100001b}, {U'\x7f', 0x0100007f},
        {U'\u0085', 0x01000085},
        // Nothing types these.
        {0, std::nullopt}, {0xd800, std::nullopt}, {0x110000, std::nullopt},
    };
    for (const auto& [character, keysym] : cases)
        EXPECT_EQ(keysym_of(character), keysym) << std::hex << static_cast<std::uint32_t>(character);
    EXPECT_EQ(gtk::keysym_for(KeyEvent{KeyEvent::Key::Return, 0, false}), 0xff0du);
    EXPECT_EQ(gtk::keysym_for(KeyEvent{KeyEvent::Key::Tab, 0, true}), 0xff09u);
}

TEST(Keysyms, PressedKeysymsOfATextOrNoneAtAll) {
    const auto events = key_events_for_text("a€\t\n");
    ASSERT_TRUE(events.has_value());
    const auto keysyms = gtk::pressed_keysyms(*events);
    ASSERT_TRUE(keysyms.has_value());
    EXPECT_EQ(std::vector<std::uint32_t>(keysyms->begin(), keysyms->end()),
              (std::vector<std::uint32_t>{0x61, 0x20ac, 0xff09, 0xff0d}));
    const KeyEvent nul[] = {{KeyEvent::Key::Character, U'a', true}, {KeyEvent::Key::Character, 0, true}};
    EXPECT_FALSE(gtk::pressed_keysyms(nul).has_value());
}

// Which characters each layout types exactly, by the compositor's rule.
struct LayoutCase {
    const char* layouts;
    std::uint32_t active;
    std::u32string typed;
    std::u32string not_typed;
};

class LayoutTypes : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTypes, TypesWhatItsKeysReachAndNothingElse) {
    const auto& c = GetParam();
    const gtk::XkbContext context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    const auto keymap = gtk::keymap_from_names(context.get(), c.layouts);
    ASSERT_TRUE(keymap) << c.layouts;
    const gtk::KeyboardLayout layout{keymap.get(), c.active};
    for (const char32_t character : c.typed)
        EXPECT_TRUE(gtk::layout_types(layout, *keysym_of(character)))
            << c.layouts << " " << c.active << ": U+" << std::hex << static_cast<std::uint32_t>(character);
    for (const char32_t character : c.not_typed)
        EXPECT_FALSE(gtk::layout_types(layout, *keysym_of(character)))
            << c.layouts << " " << c.active << ": U+" << std::hex << static_cast<std::uint32_t>(character);
    EXPECT_TRUE(gtk::layout_types(layout, gtk::return_keysym));
    EXPECT_TRUE(gtk::layout_types(layout, gtk::tab_keysym));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTypes,
    ::testing::Values(
        // The keymaps of evdev keyboards give every layout a key of its own for €.
        LayoutCase{"us", 0, U"azAZ09 !@~`{|}€", U"ßä→жΩ😀\r\u00a0"},
        // AltGr reaches the third level (€, →); the fourth (AltGr+Shift: ¿) is out of the
        // compositor's reach, and é is only a dead key's result.
        LayoutCase{"de", 0, U"azAZ09 !@~ßäÖ€→µ", U"¿éжΩ😀\r"},
        LayoutCase{"ru", 0, U"жЖяЁ09 !€", U"azAZ→😀"},
        // Two layouts: only the active one counts.
        LayoutCase{"us,ru", 0, U"azAZ", U"жЖ"},
        LayoutCase{"us,ru", 1, U"жЖ", U"azAZ"}));

TEST(LayoutCheck, RefusesAWholeTextWithoutNamingTheCharacter) {
    const gtk::XkbContext context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    const auto keymap = gtk::keymap_from_names(context.get(), "us");
    const gtk::KeyboardLayout layout{keymap.get(), 0};
    const std::uint32_t typed[] = {'p', 'w', 0xff0d};
    EXPECT_TRUE(gtk::check_layout_types(layout, typed).has_value());
    const std::uint32_t zhe[] = {'p', 0x6d6, 'w'};
    const auto refused = gtk::check_layout_types(layout, zhe);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "a character of the text is not on the keyboard layout, so none of it was typed");
    // A layout the keymap does not have types nothing.
    EXPECT_FALSE(gtk::layout_types(gtk::KeyboardLayout{keymap.get(), 1}, 'p'));
    EXPECT_FALSE(gtk::layout_types(gtk::KeyboardLayout{}, 'p'));
}

// The locks and latches of the compositor's keyboard, as the focused app is told them: a lock that
// changes the text is tapped off and on again around it where the layout has its key; a state that
// no key undoes is refused.
TEST(LayoutCheck, LocksThatChangeTheTextAreTappedOffOrRefused) {
    struct LockCase {
        const char* layouts;
        std::vector<const char*> locked; // modifier names
        std::vector<const char*> latched;
        std::u32string text;
        std::expected<gtk::LockKeys, std::string> answer;
    };
    const gtk::LockKeys none;
    const gtk::LockKeys caps{XKB_KEY_Caps_Lock};
    const auto locked = std::unexpected(std::string(gtk::locked_keyboard));
    const auto not_on_layout = std::unexpected(std::string(gtk::not_on_layout));
    const LockCase cases[] = {
        {"us", {}, {}, U"aB1!", none},
        {"us", {XKB_MOD_NAME_CAPS}, {}, U"aB1!", caps},
        {"us", {XKB_MOD_NAME_CAPS}, {}, U"12!?", none}, // Caps Lock changes no digit
        {"us", {XKB_MOD_NAME_NUM}, {}, U"aB1!", none},  // Num Lock changes the keypad only
        {"us", {XKB_MOD_NAME_CAPS, XKB_MOD_NAME_NUM}, {}, U"aB", caps},
        {"de", {XKB_MOD_NAME_CAPS}, {}, U"äÖß€→", caps},
        {"ru", {XKB_MOD_NAME_CAPS}, {}, U"жЁ1", caps},
        // Level 3 locked (AltGr's modifier): no key of these layouts unlocks it.
        {"de", {"Mod5"}, {}, U"q", locked},
        {"us", {}, {XKB_MOD_NAME_SHIFT}, U"a", locked},
        // What the layout lacks is told first.
        {"us", {XKB_MOD_NAME_CAPS}, {}, U"aж", not_on_layout},
    };
    const gtk::XkbContext context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    for (const LockCase& lock_case : cases) {
        const auto keymap = gtk::keymap_from_names(context.get(), lock_case.layouts);
        ASSERT_TRUE(keymap);
        const auto mask = [&](const std::vector<const char*>& names) {
            std::uint32_t bits = 0;
            for (const char* name : names) bits |= 1u << xkb_keymap_mod_get_index(keymap.get(), name);
            return bits;
        };
        std::vector<std::uint32_t> keysyms;
        for (const char32_t character : lock_case.text) keysyms.push_back(*keysym_of(character));
        const gtk::KeyboardLayout layout{keymap.get(), 0, mask(lock_case.locked), mask(lock_case.latched)};
        EXPECT_EQ(gtk::check_layout_types(layout, keysyms), lock_case.answer)
            << lock_case.layouts << " with " << lock_case.locked.size() << " locked, " << lock_case.latched.size()
            << " latched";
    }
}

} // namespace
} // namespace keldrin::testing
