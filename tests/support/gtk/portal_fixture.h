#pragma once

#include "platform/gtk/portal_keyboard.h"
#include "support/gtk/fake_portal.h"

#include <chrono>
#include <functional>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace keldrin::testing {

// Set by main: the private bus, and GTK's display if it could open one.
extern std::string bus_address;
extern GdkDisplay* display;

// Runs the default main context until `done` holds or the time is up; says whether it holds.
inline bool iterate_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// A fresh fake portal on the private bus for each test.
class PortalTest : public ::testing::Test {
protected:
    void SetUp() override { portal = std::make_unique<FakePortal>(bus_address); }
    void TearDown() override { portal.reset(); }

    std::unique_ptr<FakePortal> portal;
    // What the desktop object owns in the app: the waits for the desktop's answer.
    gtk::PortalWaits waits;
};

} // namespace keldrin::testing
