#pragma once

#include "common/secret_string.h"
#include "platform/linux/fresh_start.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/successor.h"
#include "platform/window.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace keldrin::platform {

// What the logout's process handover needs from the app around it: its main loop, its window, its
// clipboard, its session and the way it starts a program. The GTK app gives it these; the tests give a
// fake.
class HandoverHost {
public:
    using Source = unsigned; // 0: none
    virtual ~HandoverHost() = default;

    // Runs `work` once from the main loop after `delay`; with no delay, ahead of other waiting work.
    virtual Source call_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Runs `work` from the main loop whenever `fd` is readable, hung up or failed, until removed.
    virtual Source watch(int fd, std::function<void()> work) = 0;
    virtual void remove(Source source) = 0;
    // Ends the main loop, and with it the process.
    virtual void quit() = 0;

    // Finishes the writes still under way: changes made before now are in the file afterwards.
    virtual void finish_saves() = 0;
    // Finishes the writes still under way, then wipes an open vault as a logout does (which calls
    // the handover's after_logout). False if no vault was open.
    virtual bool end_session() = 0;
    // Loads the page again, in a new web process where the old one has ended; the window is hidden
    // until the page asks to show it.
    virtual void reload_page() = 0;

    virtual std::optional<SecretString> clipboard_text() = 0;
    virtual void put_on_clipboard(const SecretString& text) = 0;
    virtual std::optional<Point> window_position() = 0;
    virtual std::optional<Size> window_size() = 0;
    // Hides the window and returns once it is off the screen, or after `bound` with false.
    virtual bool hide_window(std::chrono::milliseconds bound) = 0;
    // A successor's turn: the window at the login size, centred on the old window's rectangle where
    // that is known, and shown.
    virtual void show_window_for_login(std::optional<Point> position, std::optional<Size> size) = 0;

    virtual std::expected<StartedSuccessor, std::string> start_successor() = 0;
    // Replaces the process image (see execute_again); returns only on failure, with why.
    virtual std::string execute_again(const Handover& handover) = 0;
    // Replaces the process image with this program as the waiter (see waiter_variable); returns only
    // on failure, with why.
    virtual std::string execute_as_waiter() = 0;
    virtual void log(std::string_view line) = 0;
};

struct HandoverTimes {
    // The successor starts this long after an unlock, so that it does not slow the first view of the
    // vault, and this long after one has ended before its turn.
    std::chrono::milliseconds successor_delay{2000};
    // How long a successor may take to acknowledge the handover before the app begins anew by itself.
    std::chrono::milliseconds answer_time{1000};
    // How long the old window may take to leave the screen before the successor's shows all the same.
    std::chrono::milliseconds hide_time{1000};
    // Successors started in the life of one app at most: one that keeps ending is not started again.
    int most_successors = 5;
};

// After a logout the login view comes from a process that has never seen the vault, and the process
// that held it ends with everything it held. That is a successor where one is ready, and this program
// executed again in the same process otherwise.
//
// In the app: a few seconds after an unlock the successor starts, hidden; it counts as ready once it
// says its page has drawn the login view. One that ends (its web process gone, say) is started again.
// At logout the app's window leaves the screen, then the ready successor gets the lock, the clipboard
// and the window's place; if it does not acknowledge them within a second, the app kills it and
// executes itself again. So a logout always ends in a login view that unlocks, and a successor that
// has ended never keeps the lock.
//
// In a successor: until its turn, it tells the app once its page is drawn, and ends unseen when the
// app ends without a logout or when its own web process ends. From its turn on it is the app.
class LogoutHandover {
public:
    // `lock` is the app's instance lock, empty in a successor until its turn; `channel` is a
    // successor's end of the channel to the app it follows, -1 in an app. `in_place`: logouts stay in
    // this process (an automated app, whose driver's session lives in it): no successor, no exec.
    LogoutHandover(HandoverHost& host, std::optional<InstanceLock>& lock, int channel, bool in_place,
                   HandoverTimes times = {});
    ~LogoutHandover();
    LogoutHandover(const LogoutHandover&) = delete;
    LogoutHandover& operator=(const LogoutHandover&) = delete;

    // A successor still waiting for its turn.
    bool waiting_for_turn() const { return m_channel >= 0; }
    // A successor started and ready to take over.
    bool successor_ready() const { return m_successor && m_successor_ready; }

    // The session has opened the vault.
    void after_unlock();
    // The session has been wiped: the app begins anew as soon as the main loop is free.
    void after_logout();
    // The page has asked to show the window: its login view is drawn.
    void page_shown();
    // The page's web process has ended (a crash, the out-of-memory killer).
    void web_process_ended();

private:
    void schedule_successor(std::chrono::milliseconds delay);
    void start_successor();
    void read_successor();
    void stop_successor();
    void begin_anew();
    bool hand_over(const Handover& handover);
    void take_turn();

    HandoverHost& m_host;
    std::optional<InstanceLock>& m_lock;
    int m_channel;
    bool m_in_place;
    HandoverTimes m_times;
    bool m_told_ready = false;
    bool m_beginning_anew = false;
    int m_successors_started = 0;
    std::optional<StartedSuccessor> m_successor;
    bool m_successor_ready = false;
    HandoverHost::Source m_successor_timer = 0;
    HandoverHost::Source m_successor_watch = 0;
    HandoverHost::Source m_channel_watch = 0;
    HandoverHost::Source m_begin_call = 0;
};

// Started from a terminal, the app keeps the process that the user started until the app ends, so
// that the terminal comes back (and a pipe it writes to ends) when the user closes the app, not at a
// logout. That process adopts what is orphaned below it (the successor, once the app it follows has
// ended); at a handover it does not end but executes this program again as a small waiter, with this
// variable set: a new image, holding nothing of the old one, that only waits for the app.
inline constexpr const char* waiter_variable = "KELDRIN_WAIT_FOR_APP";

// In the process the user started: processes orphaned below it come to it rather than to init. The
// mark stays across exec.
void adopt_orphans();
// Whether this process is so marked.
bool adopts_orphans();
// Reads the variable and removes it: whether this image is the waiter.
bool take_waiter_request_from_environment();
// The waiter: returns once no process of this program is left below this one, with the exit status of
// the last one that ended (128 + the signal's number for one that a signal ended). Signals that end a
// program (SIGTERM, SIGINT, SIGHUP) sent to it are passed on to them.
int wait_for_the_app();

} // namespace keldrin::platform
