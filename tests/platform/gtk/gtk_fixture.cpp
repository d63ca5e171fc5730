#include "platform/gtk/gtk_fixture.h"

#include <thread>

namespace keldrin::testing {

bool have_display = false;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void pump_for(std::chrono::milliseconds time) {
    pump_until([] { return false; }, time);
}

} // namespace keldrin::testing

#if defined(__SANITIZE_ADDRESS__)
// The desktop libraries keep caches and one-time allocations until the process ends. Full stacks let
// the suppressions name the library that made an allocation, so leaks of our own still show.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:print_suppressions=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libdbus-1.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libexpat.so\n"
           // xdo_free leaves the keyboard description that xdo_new fetched
           "leak:libxdo.so\n";
}
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    keldrin::testing::have_display = gtk_init_check(&argc, &argv);
    return RUN_ALL_TESTS();
}
