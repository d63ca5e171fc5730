#include "platform/linux/logout_handover.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace keldrin::platform {

LogoutHandover::LogoutHandover(HandoverHost& host, std::optional<InstanceLock>& lock, int channel,
                               bool in_place, HandoverTimes times)
    : m_host(host), m_lock(lock), m_channel(channel), m_in_place(in_place), m_times(times) {
    if (m_channel >= 0) m_channel_watch = m_host.watch(m_channel, [this] { take_turn(); });
}

LogoutHandover::~LogoutHandover() {
    for (const auto source : {m_successor_timer, m_successor_watch, m_channel_watch, m_begin_call})
        if (source != 0) m_host.remove(source);
    // A successor still waiting sees its channel close, and ends unseen.
    if (m_successor) ::close(m_successor->channel);
    if (m_channel >= 0) ::close(m_channel);
}

void LogoutHandover::after_unlock() {
    if (m_in_place || waiting_for_turn()) return;
    schedule_successor(m_times.successor_delay);
}

void LogoutHandover::after_logout() {
    if (m_in_place || m_begin_call != 0) return;
    m_begin_call = m_host.call_after(std::chrono::milliseconds{0}, [this] {
        m_begin_call = 0;
        begin_anew();
    });
}

void LogoutHandover::page_shown() {
    if (!waiting_for_turn() || m_told_ready) return;
    m_told_ready = tell_ready(m_channel);
}

void LogoutHandover::web_process_ended() {
    if (waiting_for_turn()) {
        // A successor whose page has gone cannot take over: it ends, and the app starts another.
        m_host.log("the web process of the waiting successor has ended");
        m_host.remove(std::exchange(m_channel_watch, 0));
        ::close(std::exchange(m_channel, -1));
        m_host.quit();
        return;
    }
    if (m_beginning_anew) return;
    m_host.log("the web process has ended");
    // With the vault open, the login view comes back as after a logout: the session is wiped once
    // the writes under way are done, and the app begins anew. Otherwise the page is loaded again.
    if (!m_host.end_session() || m_in_place) m_host.reload_page();
}

void LogoutHandover::schedule_successor(std::chrono::milliseconds delay) {
    if (m_successor || m_successor_timer != 0 || m_successors_started >= m_times.most_successors) return;
    m_successor_timer = m_host.call_after(delay, [this] {
        m_successor_timer = 0;
        start_successor();
    });
}

void LogoutHandover::start_successor() {
    if (m_successor || m_beginning_anew) return;
    ++m_successors_started;
    auto started = m_host.start_successor();
    if (!started) {
        // A logout then begins anew in this process, only more slowly.
        m_host.log(started.error());
        return;
    }
    m_successor = *started;
    m_successor_ready = false;
    m_successor_watch = m_host.watch(m_successor->channel, [this] { read_successor(); });
}

void LogoutHandover::read_successor() {
    for (;;) {
        switch (read_successor_news(m_successor->channel)) {
        case SuccessorNews::Nothing:
            return;
        case SuccessorNews::Ready:
            m_successor_ready = true;
            m_host.log("a successor is ready (process " + std::to_string(m_successor->pid) + ")");
            continue;
        case SuccessorNews::Ended:
            m_host.log("the successor has ended");
            stop_successor();
            schedule_successor(m_times.successor_delay);
            return;
        }
    }
}

// Ends a successor that will not take over (or has ended by itself) and reaps it: with it goes any
// lock that it was sent.
void LogoutHandover::stop_successor() {
    if (m_successor_watch != 0) m_host.remove(std::exchange(m_successor_watch, 0));
    if (!m_successor) return;
    ::kill(m_successor->pid, SIGKILL);
    while (::waitpid(m_successor->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(m_successor->channel);
    m_successor.reset();
    m_successor_ready = false;
}

bool LogoutHandover::hand_over(const Handover& handover) {
    if (!successor_ready() || !m_lock) return false;
    if (m_successor_watch != 0) m_host.remove(std::exchange(m_successor_watch, 0));
    // One window at a time: this one leaves the screen before the successor shows its own.
    if (!m_host.hide_window(m_times.hide_time)) m_host.log("the window was not seen to leave the screen");
    Handover passed = handover;
    passed.lock_fd = m_lock->descriptor();
    if (send_handover(m_successor->channel, passed) &&
        wait_for_acknowledgement(m_successor->channel, m_times.answer_time))
        return true;
    m_host.log("the successor has not taken over: beginning anew in this process");
    return false;
}

// Runs once logout has wiped the session and answered, ahead of the page's next calls.
void LogoutHandover::begin_anew() {
    if (m_beginning_anew || !m_lock) return;
    m_beginning_anew = true;
    m_host.finish_saves();
    if (m_successor_timer != 0) m_host.remove(std::exchange(m_successor_timer, 0));
    Handover handover;
    handover.window_position = m_host.window_position();
    handover.window_size = m_host.window_size();
    // A copy is the user's own act: the next image takes the clipboard over.
    if (auto copied = m_host.clipboard_text()) handover.clipboard_fd = secret_to_memory_file(*copied);

    if (hand_over(handover)) {
        // The successor shows the login view from here on; this process ends, its web processes first.
        if (handover.clipboard_fd >= 0) ::close(handover.clipboard_fd);
        ::close(m_successor->channel);
        m_successor.reset();
        reap_children(kill_helper_processes());
        // The process the user started stays, as a waiter, until the app ends.
        if (adopts_orphans()) m_host.log(m_host.execute_as_waiter());
        m_host.quit();
        return;
    }
    stop_successor();

    handover.helpers = kill_helper_processes();
    handover.lock_fd = m_lock->keep_across_exec();
    const std::string failure = m_host.execute_again(handover);
    // Still here: the logout stands, in this image, whose web process has gone.
    m_lock->close_on_exec();
    if (handover.clipboard_fd >= 0) ::close(handover.clipboard_fd);
    m_host.log(failure);
    m_beginning_anew = false;
    m_host.reload_page();
}

// The app this successor follows has logged out, or ended.
void LogoutHandover::take_turn() {
    auto handover = receive_handover(m_channel);
    std::optional<InstanceLock> adopted =
        handover ? InstanceLock::adopt(handover->lock_fd, instance_lock_name) : std::nullopt;
    m_host.remove(std::exchange(m_channel_watch, 0));
    if (!adopted) {
        // Closed without a logout: the app was closed, so its successor ends unseen.
        if (handover) {
            ::close(handover->lock_fd);
            if (handover->clipboard_fd >= 0) ::close(handover->clipboard_fd);
        }
        ::close(std::exchange(m_channel, -1));
        m_host.quit();
        return;
    }
    m_lock.emplace(std::move(*adopted));
    (void)acknowledge_handover(m_channel);
    ::close(std::exchange(m_channel, -1));
    if (auto copied = take_secret_from_memory_file(handover->clipboard_fd)) m_host.put_on_clipboard(*copied);
    m_host.show_window_for_login(handover->window_position, handover->window_size);
}

// ---------------------------------------------------------------------------------------------
// The waiter.

namespace {

volatile sig_atomic_t passed_signal = 0;

void remember_signal(int number) {
    passed_signal = number;
}

// The kernel's short name of a process (also of one that has ended and is not yet reaped), or "".
std::string name_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return {};
    std::string name(buffer, static_cast<std::size_t>(n));
    if (name.ends_with('\n')) name.pop_back();
    return name;
}

// Our live children of the given name.
std::vector<pid_t> children_named(const std::string& name) {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    for (const auto& [pid, process] : processes())
        if (process.parent == self && process.state != 'Z' && process.name == name) found.push_back(pid);
    return found;
}

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

void adopt_orphans() {
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

bool adopts_orphans() {
    int value = 0;
    return ::prctl(PR_GET_CHILD_SUBREAPER, &value) == 0 && value != 0;
}

bool take_waiter_request_from_environment() {
    const bool asked = std::getenv(waiter_variable) != nullptr;
    ::unsetenv(waiter_variable);
    return asked;
}

int wait_for_the_app() {
    const std::string name = name_of(::getpid());
    struct sigaction passing {};
    passing.sa_handler = remember_signal;
    sigemptyset(&passing.sa_mask);
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &passing, nullptr);
    int last = 0;
    for (;;) {
        siginfo_t info{};
        // Looked at first and reaped after: the name of an ended process can be read until then.
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) {
                if (const int number = std::exchange(passed_signal, 0))
                    for (const pid_t child : children_named(name))
                        ::kill(child, number);
                continue;
            }
            return last; // no child left at all
        }
        const bool ours = name_of(info.si_pid) == name;
        int status = 0;
        while (::waitpid(info.si_pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (ours) last = exit_status(status);
        if (children_named(name).empty()) return last;
    }
}

} // namespace keldrin::platform
