#pragma once

#include "common/secret_string.h"
#include "platform/window.h"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace keldrin::platform {

// After a logout the app executes itself again: whatever the old image held (WebKit's script strings
// of passwords and values among it) goes with the old address space, and the helper processes that
// held the page go with them. What carries over is only this, named in one environment variable that
// the new image reads and removes before anything else starts.
inline constexpr const char* handover_variable = "KELDRIN_AFTER_LOGOUT";

struct Handover {
    int lock_fd = -1;           // the instance lock, kept open across the exec
    std::vector<pid_t> helpers; // child processes already killed, for the new image to reap
    int clipboard_fd = -1;      // a memory file holding the text we had on the clipboard, or -1
    std::optional<Point> window_position; // the main window's client area and size as they were
    std::optional<Size> window_size;

    friend bool operator==(const Handover&, const Handover&) = default;
};

std::string encode_handover(const Handover& handover);
// Nothing from text that is not exactly what encode_handover writes.
std::optional<Handover> decode_handover(std::string_view text);

// Reads the variable and removes it from the environment, so that no child process sees it.
std::optional<Handover> take_handover_from_environment();

// A process as /proc tells it.
struct ProcessEntry {
    pid_t parent = 0;
    char state = '?'; // "R", "S", ..., "Z" for one that has ended and waits to be reaped
    std::string name; // the kernel's short name: at most 15 bytes of the program's
};

// Every process, read from /proc.
std::map<pid_t, ProcessEntry> processes();

// Kills every process below this one (WebKit's web and network processes and what they started) and
// returns the direct children among them, which only this process may reap.
std::vector<pid_t> kill_helper_processes();

// Waits for the given children, already killed, to end. Pids that are not our children are skipped.
void reap_children(const std::vector<pid_t>& children);

// A memory file that a new image inherits, holding `text`; -1 if none could be made.
int secret_to_memory_file(std::string_view text);
// The text of such a file; the file is emptied (its pages freed) and closed.
std::optional<SecretString> take_secret_from_memory_file(int fd);

// This program's file, by its path, so that a process started from it gets its name (the kernel names
// a process after the file executed); /proc/self/exe, the same file, where the path cannot be read.
// Where the path has gone meanwhile, starting it fails, and /proc/self/exe is there to try.
std::string own_program_path();

// Replaces the process image with this program's, started with `argv` and the handover in its
// environment. Returns only on failure, with why.
std::string execute_again(const Handover& handover, const std::vector<std::string>& argv);

} // namespace keldrin::platform
