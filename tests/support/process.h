#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace keldrin::testing {

struct ProcessResult {
    int exit_status = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs the program with the arguments, feeds `input` to its standard input and collects both outputs.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::string& input);

// Runs keldrin-headless over the Documents folder `documents`.
ProcessResult run_headless(const std::filesystem::path& documents, const std::string& input);

// A program left running with pipes to its standard input and output, driven one line at a time;
// its standard error goes to /dev/null. Killed and reaped when dropped.
class RunningProcess {
public:
    // `before_exec` runs in the child between fork and exec (for limits, identity, folder).
    RunningProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::function<void()>& before_exec = {});
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    ~RunningProcess();

    pid_t pid() const noexcept { return m_pid; }
    // Writes `line` and a line feed; false once the program no longer reads.
    bool send_line(std::string_view line);
    // The next line of standard output, without its line feed; nothing at the end of output.
    std::optional<std::string> read_line();
    // read_line that gives up at `deadline`.
    std::optional<std::string> read_line_before(std::chrono::steady_clock::time_point deadline);
    // Sends `call` and reads lines up to and including the answer line (effect lines are skipped),
    // which it gives back; nothing when the program ended first.
    std::optional<std::string> call(std::string_view call);
    // Closes standard input and waits: the exit status, or -1 when it did not exit normally.
    int finish();
    // Sends the signal and reaps the process; gives the raw wait status.
    int kill_and_reap(int signal);

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
};

// Splits text into its lines, without the line feeds.
std::vector<std::string> lines_of(const std::string& text);

} // namespace keldrin::testing
