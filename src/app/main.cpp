// keldrin: the desktop app. One instance per machine, one window showing the front end.
#include "app/window_icon.h"
#include "commands/command_table.h"
#include "commands/session_commands.h"
#include "commands/window_commands.h"
#include "platform/asset_table.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/handover_host.h"
#include "platform/gtk/shell.h"
#include "platform/linux/fresh_start.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/logout_handover.h"
#include "platform/linux/process_guard.h"
#include "platform/linux/successor.h"

#include <cstdlib>
#include <gtk/gtk.h>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using keldrin::platform::InstanceLock;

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
    bool automation = false;
#ifdef KELDRIN_AUTOMATION
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") automation = true;
#endif
    // The process the user started, after a logout that handed over to a successor: it waits for the
    // app below it, so that the terminal comes back when the app ends.
    if (keldrin::platform::take_waiter_request_from_environment())
        return keldrin::platform::wait_for_the_app();
    // Started by the user (not a successor, not a new image): the successors come below this process
    // once their app has ended. An app started for WebDriver is the driver's own process.
    if (!automation && std::getenv(keldrin::platform::handover_variable) == nullptr &&
        std::getenv(keldrin::platform::successor_variable) == nullptr)
        keldrin::platform::adopt_orphans();
    // Set when this image follows a logout in the same process.
    const auto handover = keldrin::platform::take_handover_from_environment();
    // Set when this process was started as the successor of a running app, to wait for its logout.
    const auto successor_channel = keldrin::platform::take_successor_channel_from_environment();
    const std::vector<std::string> arguments(argv, argv + argc); // before GTK takes its options out

    keldrin::gtk::choose_painting();
    keldrin::gtk::ShellOptions options;
    options.icon = {keldrin::app::window_icon_rgba, keldrin::app::window_icon_side};
    options.automation = automation;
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

    // A successor gets the lock from the app it follows, at its turn.
    std::optional<InstanceLock> lock;
    if (!successor_channel) {
        if (handover) {
            // The old image's web and network processes, killed before the exec, are ours to reap.
            keldrin::platform::reap_children(handover->helpers);
            if (auto copied = keldrin::platform::take_secret_from_memory_file(handover->clipboard_fd))
                (void)desktop.put_on_clipboard(*copied);
            if (auto adopted = InstanceLock::adopt(handover->lock_fd, keldrin::platform::instance_lock_name))
                lock.emplace(std::move(*adopted));
        }
        if (!lock) {
            auto acquired = InstanceLock::acquire(keldrin::platform::instance_lock_name);
            if (!acquired) {
                show_startup_error(desktop, "Error",
                                   keldrin::platform::instance_lock_message(acquired.error()));
                return 1;
            }
            lock.emplace(std::move(*acquired));
        }
    }

    keldrin::CommandContext context{desktop, keldrin::DebugLog{std::cout, std::cerr}, {}};
    // The vault file is written on a thread of its own, so the window never waits for the disk; the
    // answers of the calls whose changes are written go out on the main thread. Writes still under
    // way when the window closes are finished before the process ends.
    keldrin::save_on_own_thread(context, [&context] {
        keldrin::gtk::run_on_main_thread([&context] { keldrin::deliver_saves(context); });
    });
    // After a logout the login view comes from a process that never saw the vault.
    std::optional<keldrin::platform::LogoutHandover> logout_handover;
    context.after_unlock = [&logout_handover] {
        if (logout_handover) logout_handover->after_unlock();
    };
    context.after_logout = [&logout_handover] {
        if (logout_handover) logout_handover->after_logout();
    };
    // The page's calls go to the command table, the way a web-view library binds its handlers.
    auto shell =
        keldrin::gtk::Shell::create(keldrin::call_handler(context), keldrin::embedded::assets, options);
    if (!shell) {
        show_startup_error(desktop, "Keldrin Error", shell.error());
        return 1;
    }
    keldrin::gtk::GtkMainWindow& window = (*shell)->window();
    // After a logout the window comes back where it was and as it was: the login size is then
    // applied from there, as the login view would have applied it to the old window.
    if (handover && handover->window_position && handover->window_size) {
        (void)window.set_position(*handover->window_position);
        (void)window.set_inner_size(*handover->window_size);
    }
    // The window is first shown by the page, already at the login size.
    if (auto hooked = keldrin::resize_window_for_login(window); !hooked) {
        show_startup_error(desktop, "Keldrin Error",
                           "error encountered during setup hook: " + hooked.error());
        return 1;
    }
    const auto finish_saves = [&context] {
        if (context.writer) context.writer->wait_until_idle();
        keldrin::deliver_saves(context);
    };
    keldrin::gtk::GtkHandoverHost host(
        **shell, desktop, arguments,
        {.finish_saves = finish_saves,
         .end =
             [&context, finish_saves] {
                 finish_saves();
                 if (!context.session.lock_vault()->has_value()) return false;
                 keldrin::logout(context);
                 return true;
             },
         .place_for_login =
             [&window](keldrin::platform::Point position, keldrin::platform::Size size) {
                 (void)keldrin::place_window_for_login(window, position, size);
             }});
    // A WebDriver session lives in this process and would end with it: an automated app logs out in
    // place.
    logout_handover.emplace(host, lock, successor_channel.value_or(-1), options.automation);
    host.on_web_process_ended([&logout_handover] { logout_handover->web_process_ended(); });
    // A successor's window waits hidden for its turn; the page's asking to show it says it is ready.
    if (successor_channel) window.hold_showing([&logout_handover] { logout_handover->page_shown(); });
    (*shell)->run();
    logout_handover.reset();
    return 0;
}
