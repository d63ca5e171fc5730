#include "platform/linux/instance_lock.h"
#include "platform/linux/logout_handover.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace keldrin::platform {
namespace {

using namespace std::chrono_literals;

// The successors that these tests start are this program, running only SuccessorChild, which acts as
// the variable says: "ready" tells it is ready and takes the handover; "silent" never tells; "mute"
// tells, then never acknowledges; "ends" tells, then ends.
constexpr const char* behaviour_variable = "KELDRIN_TEST_SUCCESSOR_BEHAVIOUR";

// The main loop, the window and the program start of an app, as the handover sees them.
class FakeHost final : public HandoverHost {
public:
    explicit FakeHost(std::string behaviour) : m_behaviour(std::move(behaviour)) {}

    Source call_after(std::chrono::milliseconds delay, std::function<void()> work) override {
        timers[++m_last] = {delay, std::move(work)};
        return m_last;
    }
    Source watch(int fd, std::function<void()> work) override {
        watches[++m_last] = {fd, std::move(work)};
        return m_last;
    }
    void remove(Source source) override {
        timers.erase(source);
        watches.erase(source);
    }
    void quit() override { events.push_back("quit"); }
    void finish_saves() override { events.push_back("finish saves"); }
    bool end_session() override {
        events.push_back("end session");
        return vault_open;
    }
    void reload_page() override { events.push_back("reload"); }
    std::optional<SecretString> clipboard_text() override { return std::nullopt; }
    void put_on_clipboard(const SecretString&) override {}
    std::optional<Point> window_position() override { return Point{10, 20}; }
    std::optional<Size> window_size() override { return Size{850, 600}; }
    bool hide_window(std::chrono::milliseconds) override {
        events.push_back("hide");
        return true;
    }
    void show_window_for_login(std::optional<Point>, std::optional<Size>) override {
        events.push_back("show");
    }
    std::expected<StartedSuccessor, std::string> start_successor() override {
        setenv(behaviour_variable, m_behaviour.c_str(), 1);
        auto started =
            platform::start_successor({own_program_path(), "--gtest_filter=LogoutHandover.SuccessorChild"});
        unsetenv(behaviour_variable);
        if (started) successors.push_back(started->pid);
        return started;
    }
    std::string execute_as_waiter() override {
        events.push_back("wait");
        return "not executed in a test";
    }
    std::string execute_again(const Handover& handover) override {
        events.push_back("execute again");
        executed = handover;
        return "not executed in a test";
    }
    void log(std::string_view) override {}

    // Runs the timer that is due next, as the main loop would once its time has come.
    bool run_timer() {
        if (timers.empty()) return false;
        auto work = std::move(timers.begin()->second.second);
        timers.erase(timers.begin());
        work();
        return true;
    }
    // Runs the watches whose descriptors have something, until `done` or the time is up.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::vector<pollfd> fds;
            std::vector<Source> sources;
            for (const auto& [source, entry] : watches) {
                fds.push_back({entry.first, POLLIN, 0});
                sources.push_back(source);
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0 && watches.contains(sources[i])) {
                    auto work = watches[sources[i]].second;
                    work();
                }
        }
        return true;
    }

    std::map<Source, std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::map<Source, std::pair<int, std::function<void()>>> watches;
    std::vector<std::string> events;
    std::vector<pid_t> successors;
    std::optional<Handover> executed;
    bool vault_open = true;

private:
    std::string m_behaviour;
    Source m_last = 0;
};

bool reaped(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

struct App {
    explicit App(const std::string& behaviour, HandoverTimes times = {.answer_time = 300ms})
        : host(behaviour), lock_name("keldrin_test_handover_" + std::to_string(getpid())),
          lock(InstanceLock::acquire(lock_name).value()), handover(host, lock, -1, false, times) {}

    // Unlocked, and the successor started after its delay.
    void unlock() {
        handover.after_unlock();
        ASSERT_EQ(host.timers.size(), 1u);
        EXPECT_EQ(host.timers.begin()->second.first, 2000ms);
        ASSERT_TRUE(host.run_timer());
        ASSERT_EQ(host.successors.size(), 1u);
    }
    void logout() {
        handover.after_logout();
        ASSERT_TRUE(host.run_timer());
    }

    FakeHost host;
    std::string lock_name;
    std::optional<InstanceLock> lock;
    LogoutHandover handover;
};

TEST(LogoutHandover, HandsOverToAReadySuccessorOnlyOnceItsWindowIsOffTheScreen) {
    App app("ready");
    app.unlock();
    EXPECT_FALSE(app.handover.successor_ready());
    ASSERT_TRUE(app.host.pump_until([&] { return app.handover.successor_ready(); }));
    app.logout();
    const std::vector<std::string> expected{"finish saves", "hide", "quit"};
    EXPECT_EQ(app.host.events, expected);
    EXPECT_FALSE(app.host.executed);
    // The successor took the lock with it: ours is closed, and its copy held the name until it ended.
    int status = 0;
    ASSERT_EQ(waitpid(app.host.successors[0], &status, 0), app.host.successors[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the successor's checks failed: " << status;
}

// A successor that is not ready, or does not answer in time, is killed with whatever it was sent, and
// the app begins anew by itself.
TEST(LogoutHandover, WithoutAReadySuccessorOrItsAnswerTheAppBeginsAnewItself) {
    for (const std::string behaviour : {"silent", "mute"}) {
        App app(behaviour);
        app.unlock();
        if (behaviour == "mute") {
            ASSERT_TRUE(app.host.pump_until([&] { return app.handover.successor_ready(); }));
        }
        EXPECT_EQ(app.handover.successor_ready(), behaviour == "mute");
        app.logout();
        // Hidden first only where a handover was tried; after an exec that failed (as here), the
        // logout stands in this image and its page comes back.
        const std::vector<std::string> expected =
            behaviour == "mute" ? std::vector<std::string>{"finish saves", "hide", "execute again", "reload"}
                                : std::vector<std::string>{"finish saves", "execute again", "reload"};
        EXPECT_EQ(app.host.events, expected) << behaviour;
        ASSERT_TRUE(app.host.executed);
        EXPECT_EQ(app.host.executed->lock_fd, app.lock->descriptor());
        EXPECT_EQ(app.host.executed->window_size, (Size{850, 600}));
        EXPECT_TRUE(reaped(app.host.successors[0])) << behaviour;
        // Only this process holds the lock: the killed successor took no copy of it along.
        app.lock.reset();
        EXPECT_TRUE(InstanceLock::acquire(app.lock_name).has_value()) << behaviour;
    }
}

TEST(LogoutHandover, ASuccessorThatEndsIsReplacedAFewTimesAtMost) {
    App app("ends", {.answer_time = 300ms, .most_successors = 3});
    app.unlock();
    for (std::size_t started = 1; started <= 3; ++started) {
        ASSERT_EQ(app.host.successors.size(), started);
        // Its end is seen, and it is reaped.
        ASSERT_TRUE(app.host.pump_until([&] { return app.host.watches.empty(); }));
        EXPECT_TRUE(reaped(app.host.successors.back()));
        if (started < 3) {
            ASSERT_EQ(app.host.timers.size(), 1u) << started;
            ASSERT_TRUE(app.host.run_timer());
        }
    }
    EXPECT_TRUE(app.host.timers.empty());
    EXPECT_FALSE(app.handover.successor_ready());
    app.logout();
    EXPECT_EQ(app.host.events, (std::vector<std::string>{"finish saves", "execute again", "reload"}));
}

TEST(LogoutHandover, AnEndedWebProcessWipesAnOpenVaultOrReloadsThePage) {
    struct Case {
        bool vault_open;
        bool in_place;
        std::vector<std::string> events;
    };
    for (const Case& c : {Case{true, false, {"end session"}}, Case{false, false, {"end session", "reload"}},
                          Case{true, true, {"end session", "reload"}}}) {
        FakeHost host("silent");
        host.vault_open = c.vault_open;
        std::optional<InstanceLock> lock;
        LogoutHandover handover(host, lock, -1, c.in_place);
        handover.web_process_ended();
        EXPECT_EQ(host.events, c.events) << c.vault_open << c.in_place;
    }
}

TEST(LogoutHandover, AWaitingSuccessorTellsItIsReadyOnceAndEndsWithItsPageOrItsApp) {
    for (const bool page_ends : {true, false}) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        FakeHost host("");
        std::optional<InstanceLock> lock;
        {
            LogoutHandover handover(host, lock, ends[1], false);
            EXPECT_TRUE(handover.waiting_for_turn());
            handover.page_shown();
            handover.page_shown();
            EXPECT_EQ(read_successor_news(ends[0]), SuccessorNews::Ready);
            EXPECT_EQ(read_successor_news(ends[0]), SuccessorNews::Nothing);
            // Neither the unlock nor the logout of the app it follows is its business.
            handover.after_unlock();
            EXPECT_TRUE(host.timers.empty());
            if (page_ends) {
                handover.web_process_ended();
            } else {
                close(ends[0]);
                ASSERT_TRUE(host.pump_until([&] { return !handover.waiting_for_turn(); }));
            }
            EXPECT_FALSE(handover.waiting_for_turn());
            EXPECT_FALSE(lock);
            EXPECT_EQ(host.events, std::vector<std::string>{"quit"});
            EXPECT_TRUE(host.watches.empty());
        }
        // The app sees the successor's end.
        if (page_ends) {
            EXPECT_EQ(read_successor_news(ends[0]), SuccessorNews::Ended);
            close(ends[0]);
        }
    }
}

TEST(LogoutHandover, SuccessorChild) {
    const auto channel = take_successor_channel_from_environment();
    const char* behaviour = getenv(behaviour_variable);
    if (!channel || behaviour == nullptr) GTEST_SKIP() << "run as a successor of the tests above";
    const std::string how(behaviour);
    if (how == "silent") {
        char byte;
        (void)recv(*channel, &byte, 1, 0); // until the app kills us
        return;
    }
    ASSERT_TRUE(tell_ready(*channel));
    if (how == "ends") return;
    auto handover = receive_handover(*channel);
    ASSERT_TRUE(handover);
    EXPECT_EQ(handover->window_position, (Point{10, 20}));
    if (how == "mute") {
        pause(); // until the app kills us
        return;
    }
    ASSERT_TRUE(acknowledge_handover(*channel));
}

// The process the user started, as a waiter, returns once the last process of the program below it
// has ended, the successor that it adopted included, with that one's status.
TEST(LogoutHandover, TheStartedProcessWaitsForTheLastAppBelowIt) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t started = fork();
    ASSERT_GE(started, 0);
    if (started == 0) {
        close(output[0]);
        adopt_orphans();
        if (!adopts_orphans()) _exit(101);
        // The app: it starts its successor and ends at once, as after a logout.
        const pid_t app = fork();
        if (app == 0) {
            if (fork() == 0) {
                usleep(300'000);
                (void)!write(output[1], "s", 1);
                _exit(7);
            }
            _exit(0);
        }
        _exit(wait_for_the_app());
    }
    close(output[1]);
    int status = 0;
    ASSERT_EQ(waitpid(started, &status, 0), started);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The successor had written before the waiter returned.
    char byte = 0;
    EXPECT_EQ(read(output[0], &byte, 1), 1);
    EXPECT_EQ(byte, 's');
    close(output[0]);
    EXPECT_FALSE(adopts_orphans());
}

} // namespace
} // namespace keldrin::platform
