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
#include "platform/linux/successor.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using keldrin::platform::Handover;
using keldrin::platform::InstanceLock;

void show_startup_error(keldrin::platform::Desktop& desktop, std::string_view title, std::string_view text) {
    desktop.show_message(title, text, keldrin::platform::MessageIcon::Error);
}

// The successor starts this long after an unlock, so that it does not slow the first view of the vault.
constexpr guint successor_delay_ms = 2000;
// How long a successor may take to take over before the app begins anew by itself instead.
constexpr std::chrono::seconds successor_answer_time{10};

// What beginning anew after a logout needs from the running app.
struct Restart {
    std::vector<std::string> argv; // as the program was started, before GTK took its options out
    std::optional<InstanceLock>* lock = nullptr;
    keldrin::gtk::GtkDesktop* desktop = nullptr;
    keldrin::gtk::GtkMainWindow* window = nullptr;
    // Finishes the writes still under way: the changes made before the logout are in the file
    // before the process that would write them ends.
    std::function<void()> finish_saves{};
    // The next image, waiting hidden, once started.
    std::optional<keldrin::platform::StartedSuccessor> successor{};
    guint successor_timer = 0;
    guint successor_watch = 0;
};

// Ends a successor that will not take over (or has ended by itself) and reaps it.
void stop_successor(Restart& restart) {
    if (restart.successor_watch != 0) g_source_remove(std::exchange(restart.successor_watch, 0));
    if (!restart.successor) return;
    ::kill(restart.successor->pid, SIGKILL);
    while (::waitpid(restart.successor->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(restart.successor->channel);
    restart.successor.reset();
}

gboolean successor_ended(gint, GIOCondition, gpointer data) {
    auto* restart = static_cast<Restart*>(data);
    restart->successor_watch = 0;
    stop_successor(*restart);
    std::cerr << "keldrin: the successor has ended\n";
    return G_SOURCE_REMOVE;
}

gboolean start_successor(gpointer data) {
    auto* restart = static_cast<Restart*>(data);
    restart->successor_timer = 0;
    if (restart->successor) return G_SOURCE_REMOVE;
    auto started = keldrin::platform::start_successor(restart->argv);
    if (!started) {
        // A logout then begins anew in this process, only more slowly.
        std::cerr << "keldrin: " << started.error() << '\n';
        return G_SOURCE_REMOVE;
    }
    restart->successor = *started;
    restart->successor_watch = g_unix_fd_add(started->channel, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
                                             successor_ended, restart);
    return G_SOURCE_REMOVE;
}

// Gives the successor the lock and the rest; true once it has taken them.
bool hand_over_to_successor(Restart& restart, const Handover& handover) {
    if (!restart.successor || !*restart.lock) return false;
    if (restart.successor_watch != 0) g_source_remove(std::exchange(restart.successor_watch, 0));
    Handover passed = handover;
    passed.lock_fd = (*restart.lock)->descriptor();
    return keldrin::platform::send_handover(restart.successor->channel, passed) &&
           keldrin::platform::wait_for_acknowledgement(restart.successor->channel, successor_answer_time);
}

// Runs once logout has wiped the session and answered, ahead of the page's next calls: the login view
// comes back in a process that never held the vault, so that nothing this one or its web processes
// held of it outlives the logout. That is the successor where one is waiting, and this program
// executed again in this process otherwise.
gboolean begin_anew(gpointer data) {
    auto* restart = static_cast<Restart*>(data);
    if (restart->finish_saves) restart->finish_saves();
    if (restart->successor_timer != 0) g_source_remove(std::exchange(restart->successor_timer, 0));
    Handover handover;
    if (auto position = restart->window->inner_position()) handover.window_position = *position;
    if (auto size = restart->window->inner_size()) handover.window_size = *size;
    // A copy is the user's own act: the next image takes the clipboard over.
    if (auto copied = restart->desktop->clipboard_text())
        handover.clipboard_fd = keldrin::platform::secret_to_memory_file(*copied);

    if (hand_over_to_successor(*restart, handover)) {
        // The successor shows the login view from here on; this process ends, its web processes first.
        (void)restart->window->hide();
        if (handover.clipboard_fd >= 0) ::close(handover.clipboard_fd);
        ::close(restart->successor->channel);
        restart->successor.reset();
        keldrin::platform::reap_children(keldrin::platform::kill_helper_processes());
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    stop_successor(*restart);

    handover.helpers = keldrin::platform::kill_helper_processes();
    handover.lock_fd = (*restart->lock)->keep_across_exec();
    std::cout << std::flush;
    const std::string failure = keldrin::platform::execute_again(handover, restart->argv);
    // Still here: the logout stands, in this image.
    (*restart->lock)->close_on_exec();
    std::cerr << "keldrin: " << failure << '\n';
    return G_SOURCE_REMOVE;
}

// A successor's wait for its turn.
struct Standby {
    int channel = -1;
    std::optional<InstanceLock>* lock = nullptr;
    keldrin::gtk::GtkDesktop* desktop = nullptr;
    keldrin::gtk::GtkMainWindow* window = nullptr;
};

// The app this successor follows has logged out, or ended.
gboolean take_turn(gint, GIOCondition, gpointer data) {
    auto* standby = static_cast<Standby*>(data);
    auto handover = keldrin::platform::receive_handover(standby->channel);
    std::optional<InstanceLock> adopted =
        handover ? InstanceLock::adopt(handover->lock_fd, keldrin::platform::instance_lock_name) : std::nullopt;
    if (!adopted) {
        // Closed without a logout: the app was closed, so its successor ends unseen.
        if (handover) {
            ::close(handover->lock_fd);
            if (handover->clipboard_fd >= 0) ::close(handover->clipboard_fd);
        }
        ::close(standby->channel);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    standby->lock->emplace(std::move(*adopted));
    (void)keldrin::platform::acknowledge_handover(standby->channel);
    ::close(standby->channel);
    if (auto copied = keldrin::platform::take_secret_from_memory_file(handover->clipboard_fd))
        (void)standby->desktop->put_on_clipboard(*copied);
    // The login size, centred where the old window stood, as after any logout.
    if (handover->window_position && handover->window_size)
        (void)keldrin::place_window_for_login(*standby->window, *handover->window_position, *handover->window_size);
    standby->window->release_showing();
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
    // Set when this process was started as the successor of a running app, to wait for its logout.
    const auto successor_channel = keldrin::platform::take_successor_channel_from_environment();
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
                show_startup_error(desktop, "Error", keldrin::platform::instance_lock_message(acquired.error()));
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
    // A WebDriver session lives in this process and would end with it: an automated app logs out in
    // place.
    if (!options.automation) {
        context.after_unlock = [&restart] {
            if (!restart.successor && restart.successor_timer == 0)
                restart.successor_timer = g_timeout_add(successor_delay_ms, start_successor, &restart);
        };
        context.after_logout = [&restart] { g_idle_add_full(G_PRIORITY_HIGH, begin_anew, &restart, nullptr); };
    }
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
    restart.lock = &lock;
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
    Standby standby{successor_channel.value_or(-1), &lock, &desktop, &(*shell)->window()};
    if (successor_channel) {
        (*shell)->window().hold_showing();
        g_unix_fd_add(*successor_channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), take_turn,
                      &standby);
    }
    // A successor still waiting sees its channel close with this process, and ends unseen.
    (*shell)->run();
    return 0;
}
