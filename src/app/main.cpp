// keldrin: the desktop app. One instance per machine, one window showing the front end.
#include "app/window_icon.h"
#include "commands/command_table.h"
#include "commands/session_commands.h"
#include "commands/window_commands.h"
#include "platform/asset_table.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/shell.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/process_guard.h"

#include <gtk/gtk.h>
#include <iostream>
#include <string>
#include <string_view>

namespace {

void show_startup_error(keldrin::platform::Desktop& desktop, std::string_view title, std::string_view text) {
    desktop.show_message(title, text, keldrin::platform::MessageIcon::Error);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// GTK, fontconfig and WebKit keep caches until exit, which the leak checker would report at every
// close; the test suites check our own code for leaks.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

int main(int argc, char** argv) {
    // Before anything can hold a secret: no core dump of the unlocked vault, no debugger attach.
    if (auto guarded = keldrin::platform::keep_out_of_core_dumps(); !guarded) {
        std::cerr << "keldrin: " << guarded.error() << '\n';
        return 1;
    }

    keldrin::gtk::choose_painting();
    keldrin::gtk::ShellOptions options;
    options.icon = {keldrin::app::window_icon_rgba, keldrin::app::window_icon_side};
#ifdef KELDRIN_AUTOMATION
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
#endif
    // Either would open a local debugging port onto the page and with it the unlocked vault.
    if (!options.automation) {
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }

    g_set_prgname("keldrin");
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "keldrin: cannot open the display\n";
        return 1;
    }
    keldrin::gtk::GtkDesktop desktop;
    options.end_waits = [&desktop] { desktop.end_waits(); };

    auto lock = keldrin::platform::InstanceLock::acquire(keldrin::platform::instance_lock_name);
    if (!lock) {
        show_startup_error(desktop, "Error", keldrin::platform::instance_lock_message(lock.error()));
        return 1;
    }

    keldrin::CommandContext context{desktop, keldrin::DebugLog{std::cout, std::cerr}, {}};
    // The vault file is written on a thread of its own, so the window never waits for the disk; the
    // answers of the calls whose changes are written go out on the main thread. Writes still under
    // way when the window closes are finished before the process ends.
    keldrin::save_on_own_thread(context, [&context] {
        keldrin::gtk::run_on_main_thread([&context] { keldrin::deliver_saves(context); });
    });
    // The page's calls go to the command table, the way a web-view library binds its handlers.
    auto shell =
        keldrin::gtk::Shell::create(keldrin::call_handler(context), keldrin::embedded::assets, options);
    if (!shell) {
        show_startup_error(desktop, "Keldrin Error", shell.error());
        return 1;
    }
    // The window is first shown by the page, already at the login size.
    if (auto hooked = keldrin::resize_window_for_login((*shell)->window()); !hooked) {
        show_startup_error(desktop, "Keldrin Error",
                           "error encountered during setup hook: " + hooked.error());
        return 1;
    }
    (*shell)->run();
    return 0;
}
