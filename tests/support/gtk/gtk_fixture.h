#pragma once

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace keldrin::testing {

// Set by main: whether GTK could open a display (tests are run under xvfb-run).
extern bool have_display;

// Runs the GTK main loop until `done` holds or the time is up; says whether it holds.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the GTK main loop for a while, for things that should NOT happen.
void pump_for(std::chrono::milliseconds time);

class GtkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display) GTEST_SKIP() << "no X display: run under xvfb-run";
    }
};

} // namespace keldrin::testing
