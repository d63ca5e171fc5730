#include "commands/window_commands.h"
#include "platform/gtk/gtk_window.h"
#include "support/gtk/portal_fixture.h"

#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace keldrin::testing {
namespace {

using platform::Size;

// The main window's sizes on whichever display the run has: on Wayland GTK decorates the window
// itself, and the client area must still get exactly the sizes asked for.
class WindowGeometry : public ::testing::Test {
protected:
    void SetUp() override {
        if (display == nullptr) GTEST_SKIP() << "no display";
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        content = gtk_drawing_area_new();
        gtk_widget_set_size_request(content, 1, 1);
        gtk_container_add(GTK_CONTAINER(window), content);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        main_window.emplace(GTK_WINDOW(window), Size{800, 600});
        ASSERT_TRUE(main_window->set_resizable(true));
    }
    void TearDown() override {
        if (window != nullptr) gtk_widget_destroy(window);
    }

    // What the page would get: the content's allocation, once the window is on screen.
    Size content_size() const {
        if (!gtk_widget_get_mapped(window)) return {};
        return {static_cast<std::uint32_t>(gtk_widget_get_allocated_width(content)),
                static_cast<std::uint32_t>(gtk_widget_get_allocated_height(content))};
    }

    ::testing::AssertionResult shows(Size size) {
        const bool done =
            iterate_until([&] { return content_size() == size && main_window->inner_size() == size; },
                          std::chrono::seconds(5));
        if (done) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the content is " << content_size().width << " x " << content_size().height << ", not "
               << size.width << " x " << size.height;
    }

    // The size is reached and then kept a while: a window manager's late change shows within it.
    ::testing::AssertionResult holds(Size size) {
        if (auto reached = shows(size); !reached) return reached;
        iterate_until([] { return false; }, std::chrono::milliseconds(500));
        return shows(size);
    }

    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr;
    std::optional<gtk::GtkMainWindow> main_window;
};

TEST_F(WindowGeometry, ClientAreaGetsTheLoginAndMainSizesAndKeepsTheMinimum) {
    // As at start: sized for the login while hidden, centring included.
    ASSERT_TRUE(resize_window_for_login(*main_window));
    EXPECT_EQ(main_window->inner_size(), (Size{250, 200}));
    ASSERT_TRUE(show_window(*main_window));
    EXPECT_TRUE(shows({250, 200}));

    // Fixed at the login size.
    gtk_window_resize(GTK_WINDOW(window), 400, 400);
    iterate_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(shows({250, 200}));

    ASSERT_TRUE(resize_window_for_main(*main_window));
    EXPECT_TRUE(shows({850, 600}));
    // Resizable again, down to the 800 x 600 minimum only.
    gtk_window_resize(GTK_WINDOW(window), 300, 300);
    EXPECT_TRUE(shows({800, 600}));
    gtk_window_resize(GTK_WINDOW(window), 900, 700);
    EXPECT_TRUE(shows({900, 700}));

    ASSERT_TRUE(resize_window_for_login(*main_window));
    EXPECT_TRUE(shows({250, 200}));
}

// From the first start on, through logins and logouts, whenever GTK sends its own request: at its
// next layout as usual, or at once, before a window manager has answered the move that comes first
// (which once left the main view at the 800 x 600 minimum under mutter).
TEST_F(WindowGeometry, SizesHoldThroughRepeatedLoginsWhicheverAnswerComesFirst) {
    ASSERT_TRUE(resize_window_for_login(*main_window));
    ASSERT_TRUE(show_window(*main_window));
    ASSERT_TRUE(holds({250, 200}));
    for (const bool layout_at_once : {true, false, true, false}) {
        SCOPED_TRACE(layout_at_once ? "GTK asks at once" : "GTK asks at its next layout");
        const auto lay_out = [&] {
            if (layout_at_once) gtk_container_check_resize(GTK_CONTAINER(window));
        };
        ASSERT_TRUE(resize_window_for_main(*main_window));
        lay_out();
        EXPECT_TRUE(holds({850, 600}));
        ASSERT_TRUE(resize_window_for_login(*main_window));
        lay_out();
        EXPECT_TRUE(holds({250, 200}));
    }
}

// A move with no resize after it still happens.
TEST_F(WindowGeometry, AMoveAloneStillMovesTheShownWindow) {
    if (GDK_IS_WAYLAND_DISPLAY(display)) GTEST_SKIP() << "a Wayland client cannot place its window";
    ASSERT_TRUE(show_window(*main_window));
    ASSERT_TRUE(shows({800, 600}));
    const auto before = main_window->inner_position();
    ASSERT_TRUE(before);
    ASSERT_TRUE(main_window->set_position({before->x + 40, before->y + 30}));
    EXPECT_TRUE(iterate_until([&] {
        const auto now = main_window->inner_position();
        return now && now->x != before->x && now->y != before->y;
    }, std::chrono::seconds(5)));
    EXPECT_TRUE(shows({800, 600}));
}

} // namespace
} // namespace keldrin::testing
