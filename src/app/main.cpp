// keldrin: the desktop app. One instance per machine, one window showing the front end.
#include "app/window_icon.h"
#include "commands/command_table.h"
#include "commands/session_commands.h"
#include "commands/window_commands.h"
#include "platform/asset_table.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/shell.h"
#include "platform/linux/fresh_start.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/process_guard.h"

#include <functional>
#include <gtk/gtk.h>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void show_startup_error(keldrin::platform::Desktop& desktop, std::string_view title, std::string_view text) {
    desktop.show_message(title, text, keldrin::platform::MessageIcon::Error);
}

// What beginning anew after a logout needs from the running app.
struct Restart {
    std::vector<std::string> argv; // as the program was started, before GTK took its options out
    keldrin::platform::InstanceLock* lock = nullptr;
    keldrin::gtk::GtkDesktop* desktop = nullptr;
    keldrin::platform::Window* window = nullptr;
    // Finishes the writes still under way: the changes made before the logout are in the file
    // before the image that would write them is replaced.
    std::function<void()> finish_saves;
};

// Runs once logout has wiped the session and answered, ahead of the page's next calls: executes the
// program again, so that nothing the old image or its web processes held of the vault outlives it.
gboolean begin_anew(gpointer data) {
    auto* restart = static_cast<Restart*>(data);
    if (restart->finish_saves) restart->finish_saves();
    keldrin::platform::Handover handover;
    if (auto position = restart->window->inner_position()) handover.window_position = *position;
    if (auto size = restart->window->inner_size()) handover.window_size = *size;
    // A copy is the user's own act: the new image takes the clipboard over.
    if (auto copied = restart->desktop->clipboard_text())
        handover.clipboard_fd = keldrin::platform::secret_to_memory_file(*copied);
    handover.helpers = keldrin::platform::kill_helper_processes();
    handover.lock_fd = restart->lock->keep_across_exec();
    std::cout << std::flush;
    const std::string failure = keldrin::platform::execute_again(handover, restart->argv);
    // Still here: the logout stands, in this image.
    restart->lock->close_on_exec();
    std::cerr << "keldrin: " << failure << '\n';
    return G_SOURCE_REMOVE;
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
    // Set when this image follows a logout in the same process.
    const auto handover = keldrin::platform::take_handover_from_environment();
    Restart restart{std::vector<std::string>(argv, argv + argc)};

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

    using LockResult = std::expected<keldrin::platform::InstanceLock, keldrin::platform::InstanceLockError>;
    auto lock = [&]() -> LockResult {
        if (handover) {
            // The old image's web and network processes, killed before the exec, are ours to reap.
            keldrin::platform::reap_children(handover->helpers);
            if (auto copied = keldrin::platform::take_secret_from_memory_file(handover->clipboard_fd))
                (void)desktop.put_on_clipboard(*copied);
            if (auto adopted =
                    keldrin::platform::InstanceLock::adopt(handover->lock_fd, keldrin::platform::instance_lock_name))
                return std::move(*adopted);
        }
        return keldrin::platform::InstanceLock::acquire(keldrin::platform::instance_lock_name);
    }();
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
    // A WebDriver session lives in this process and would end with the image: an automated app logs
    // out in place.
    if (!options.automation)
        context.after_logout = [&restart] { g_idle_add_full(G_PRIORITY_HIGH, begin_anew, &restart, nullptr); };
    // The page's calls go to the command table, the way a web-view library binds its handlers.
    auto shell =
        keldrin::gtk::Shell::create(keldrin::call_handler(context), keldrin::embedded::assets, options);
    if (!shell) {
        show_startup_error(desktop, "Keldrin Error", shell.error());
        return 1;
    }
    restart.finish_saves = [&context] {
        if (context.writer) context.writer->wait_until_idle();
        keldrin::deliver_saves(context);
    };
    restart.lock = &*lock;
    restart.desktop = &desktop;
    restart.window = &(*shell)->window();
    // After a logout the window comes back where it was and as it was: the login size is then
    // applied from there, as the login view would have applied it to the old window.
    if (handover && handover->window_position && handover->window_size) {
        (void)(*shell)->window().set_position(*handover->window_position);
        (void)(*shell)->window().set_inner_size(*handover->window_size);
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
