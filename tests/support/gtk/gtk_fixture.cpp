/*
 * Supplies the GTK tests' main, which sets have_display from gtk_init_check before any test runs,
 * and the pumps that drive the default main context.
 */
#include "support/gtk/gtk_fixture.h"

#include <thread>

namespace keldrin::testing {

bool have_display = false;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // A FALSE return means nothing was ready to dispatch; the short sleep keeps the wait from
        // spinning the processor.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void pump_for(std::chrono::milliseconds time) {
    pump_until([] { return false; }, time);
}

} // namespace keldrin::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    keldrin::testing::have_display = gtk_init_check(&argc, &argv);
    return RUN_ALL_TESTS();
}
