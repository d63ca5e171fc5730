// The portal typing tests: a private session bus for the whole run, then GTK on whatever display
// the run was given (Xvfb, a headless Weston, or none).
#include "support/gtk/fake_portal.h"
#include "support/gtk/portal_fixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <iostream>

namespace keldrin::testing {

std::string bus_address;
GdkDisplay* display = nullptr;

} // namespace keldrin::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    keldrin::testing::PrivateBus bus;
    if (bus.address().empty()) {
        std::cerr << "no private D-Bus session bus: " << bus.failure() << "\n";
        return 1;
    }
    keldrin::testing::bus_address = bus.address();
    // Everything in this process that looks for the session bus finds the private one.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    if (gtk_init_check(&argc, &argv)) keldrin::testing::display = gdk_display_get_default();
    return RUN_ALL_TESTS();
}
