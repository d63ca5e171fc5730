/*
 * Tests the window commands against a FakeWindow that records each call by name, keeps position,
 * size, resizable and visible state, and fails at the step named in fail_at. Resizing reads the
 * position and size, then sets resizable, position and size in that order, centring the new size
 * on the old rectangle. Other tests cover error texts, message box icons and opening links.
 */
#include "commands/window_commands.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

namespace keldrin {
namespace {

using testing::FakeWindow;

// From a starting position of 100, 100, centring 250 by 200 on 850 by 600 gives x = 100 + 425 -
// 125 = 400 and y = 100 + 300 - 100 = 300.
TEST(ApplySize, LoginSizeFromMainSizeCentresThenSizes) {
    FakeWindow window;
    window.size = {850, 600};
    ASSERT_TRUE(resize_window_for_login(window));
    EXPECT_EQ(window.position, (platform::Point{400, 300}));
    EXPECT_EQ(window.size, (platform::Size{250, 200}));
    EXPECT_FALSE(window.resizable);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"inner_position", "inner_size", "set_resizable",
                                                      "set_position", "set_inner_size"}));
}

// The window is centred on the rectangle passed in: -25 + 425 - 125 = 275 and 0 + 300 - 100 = 200.
// Nothing is read from the window, and all three setters run even though it is already at login
// size.
TEST(ApplySize, LoginPlaceIsCentredOnTheRectGivenNotOnTheWindowsOwn) {
    FakeWindow window; // at login size, somewhere else
    window.size = {250, 200};
    window.position = {575, 400};
    ASSERT_TRUE(place_window_for_login(window, {-25, 0}, {850, 600}));
    EXPECT_EQ(window.position, (platform::Point{275, 200}));
    EXPECT_EQ(window.size, (platform::Size{250, 200}));
    EXPECT_FALSE(window.resizable);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"set_resizable", "set_position", "set_inner_size"}));
}

// Halves are integer halves, so 851 and 201 become 425 and 100, which gives x = 100 and y = 100 +
// 100 - 300 = -100.
TEST(ApplySize, MainSizeIsResizableAndHalvesDropTheirRemainder) {
    FakeWindow window;
    window.size = {851, 201};
    window.resizable = false;
    ASSERT_TRUE(resize_window_for_main(window));
    EXPECT_EQ(window.position, (platform::Point{100 + 425 - 425, 100 + 100 - 300}));
    EXPECT_EQ(window.size, (platform::Size{850, 600}));
    EXPECT_TRUE(window.resizable);
}

// A window already at the target size stops after the two reads, so its resizable flag is left as
// it was.
TEST(ApplySize, SameSizeChangesNothingNotEvenTheResizableFlag) {
    FakeWindow window;
    window.size = {250, 200};
    window.resizable = true;
    ASSERT_TRUE(resize_window_for_login(window));
    EXPECT_TRUE(window.resizable);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"inner_position", "inner_size"}));
}

// x stays in range at 2147483647 + 2 - 125, but y drops below -2^31 and comes back as 2147483550.
TEST(ApplySize, PositionWrapsAsSigned32Bit) {
    FakeWindow window;
    window.position = {2147483647, -2147483647 - 1};
    window.size = {4, 4};
    ASSERT_TRUE(resize_window_for_login(window));
    // 2147483647 + 2 - 125 and -2147483648 + 2 - 100, wrapped.
    EXPECT_EQ(window.position, (platform::Point{2147483524, 2147483550}));
}

// Holds the step made to fail, the error text it must give, and the calls recorded up to and
// including that step; PrintTo names each case by its step.
struct FailureCase {
    std::string failing_step;
    std::string text;
    std::vector<std::string> calls;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.failing_step; }
};

class ApplySizeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ApplySizeFailure, StopsAtTheFirstFailingStepWithItsText) {
    const auto& c = GetParam();
    FakeWindow window;
    window.fail_at = c.failing_step;
    const auto outcome = resize_window_for_login(window);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.text);
    EXPECT_EQ(window.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ApplySizeFailure,
    ::testing::Values(
        FailureCase{"inner_position", "Failed to get window position", {"inner_position"}},
        FailureCase{"inner_size", "Failed to get window size", {"inner_position", "inner_size"}},
        FailureCase{"set_resizable",
                    "Failed to set window resizable",
                    {"inner_position", "inner_size", "set_resizable"}},
        FailureCase{"set_position",
                    "Failed to set window position",
                    {"inner_position", "inner_size", "set_resizable", "set_position"}},
        FailureCase{"set_inner_size",
                    "Failed to set window size",
                    {"inner_position", "inner_size", "set_resizable", "set_position", "set_inner_size"}}));

// Earlier steps are not undone: the window is already fixed and moved to 375, 300, which is
// centred from 800 by 600, but it keeps that size.
TEST(ApplySize, AFailedSizeLeavesTheWindowMovedAndFixed) {
    FakeWindow window;
    window.fail_at = "set_inner_size";
    ASSERT_FALSE(resize_window_for_login(window));
    EXPECT_FALSE(window.resizable);
    EXPECT_EQ(window.position, (platform::Point{375, 300}));
    EXPECT_EQ(window.size, (platform::Size{800, 600}));
}

TEST(ShowHide, ChangeVisibilityOrFailWithTheirTexts) {
    FakeWindow window;
    ASSERT_TRUE(show_window(window));
    EXPECT_TRUE(window.visible);
    ASSERT_TRUE(hide_window(window));
    EXPECT_FALSE(window.visible);

    window.fail_at = "show";
    EXPECT_EQ(show_window(window).error(), "Failed to show window");
    window.fail_at = "hide";
    EXPECT_EQ(hide_window(window).error(), "Failed to hide window");
    // Showing and hiding leave the size alone.
    EXPECT_EQ(window.size, (platform::Size{800, 600}));
}

// Only the exact lower-case levels error and warning pick their icons; a capital letter, an empty
// level or a trailing space all fall back to Info.
TEST(MsgBox, ChoosesTheIconByExactLevel) {
    testing::TestContext t;
    const std::pair<std::string_view, platform::MessageIcon> cases[] = {
        {"error", platform::MessageIcon::Error}, {"warning", platform::MessageIcon::Warning},
        {"info", platform::MessageIcon::Info},   {"Warning", platform::MessageIcon::Info},
        {"", platform::MessageIcon::Info},       {"error ", platform::MessageIcon::Info},
    };
    for (const auto& [level, icon] : cases) {
        t.desktop.messages.clear();
        msg_box(t.context, "text", level);
        ASSERT_EQ(t.desktop.messages.size(), 1u);
        EXPECT_EQ(t.desktop.messages[0], (testing::ShownMessage{"Keldrin - PasswordManager", "text", icon}))
            << level;
    }
}

// The link, with its spaces, quotes and semicolon, reaches the desktop as one unchanged string.
TEST(Open, HandsTheLinkOverWhole) {
    testing::TestContext t;
    open(t.context, "https://example.org/a b?c=\"d\"; rm -rf ~");
    EXPECT_EQ(t.desktop.opened_links,
              (std::vector<std::string>{"https://example.org/a b?c=\"d\"; rm -rf ~"}));
}

} // namespace
} // namespace keldrin
