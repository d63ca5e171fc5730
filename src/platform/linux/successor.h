#pragma once

#include "platform/linux/fresh_start.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace keldrin::platform {

// Beginning anew after a logout costs a whole start of the app, so the app starts its successor while
// the vault is open: a second image of the program that has never seen the vault. It opens its
// window hidden, loads the login view and waits. At logout the running app hands it the instance
// lock, the clipboard's text and the window's place; the successor shows the login view at once, and
// the old process ends with everything it held.
//
// The successor finds its end of the channel named in this variable, which it reads and removes
// before anything else starts.
inline constexpr const char* successor_variable = "KELDRIN_SUCCESSOR";

struct StartedSuccessor {
    pid_t pid = -1;
    int channel = -1; // our end, closed on exec
};

// Starts this program again with `argv`, as a successor.
std::expected<StartedSuccessor, std::string> start_successor(const std::vector<std::string>& argv);

// In a successor: its end of the channel, if the variable names a socket; the variable is removed.
std::optional<int> take_successor_channel_from_environment();

// Sends the handover with its descriptors (the lock's, and the clipboard's memory file unless -1).
// The numbers in the handover are this process's; the receiver gets its own.
bool send_handover(int channel, const Handover& handover);

// Waits for the handover, blocking. Nothing when the channel has closed (the app ended without a
// logout) or what came is not a handover; descriptors that came with such a message are closed.
std::optional<Handover> receive_handover(int channel);

// The successor's word that its page has drawn the login view in its hidden window, so that it can
// take over at once. Until it comes, the app does not count on the successor.
bool tell_ready(int channel);

// What the app reads from a successor's channel while it waits: its word that it is ready, or its end
// (the channel closed: the successor has ended, or is ending). `Nothing` when nothing is there yet.
enum class SuccessorNews { Nothing, Ready, Ended };
SuccessorNews read_successor_news(int channel);

// The successor's word that it holds the lock and shows the window from here.
bool acknowledge_handover(int channel);
// False when the word does not come within `timeout` or the channel closes first; a word of being
// ready that arrives meanwhile is passed over.
bool wait_for_acknowledgement(int channel, std::chrono::milliseconds timeout);

} // namespace keldrin::platform
