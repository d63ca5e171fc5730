/*
 * Starts child programs over pipes for the tests, in two ways. run_process forks, wires standard
 * input, output and error to pipes, then uses poll to feed input while draining both outputs, so
 * no side waits on a full pipe; it then reaps the child and reports its status. RunningProcess
 * keeps a child alive with pipes to its input and output, buffers partial reads in m_pending and
 * hands them back one line at a time, optionally by a deadline. finish or kill_and_reap reaps the
 * child; if neither did, the destructor sends SIGKILL.
 */
#include "support/process.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace keldrin::testing {

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::string& input) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these ends out of the exec'd program; dup2 clears that flag on descriptors
    // 0, 1 and 2, so the child keeps the pipes only as its standard streams.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return {};

    // execv needs a null-terminated array of mutable char pointers into strings that outlive the
    // call; argv_storage owns those strings.
    std::vector<std::string> argv_storage{program.string()};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit leaves the parent's atexit handlers and stream
        // buffers in the copied process untouched, and 127 marks the failed start.
        _exit(127);
    }
    // The parent drops the child's ends; otherwise the read ends would never see end of file when
    // the child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With no input the child sees end of file at once; otherwise the write end is non-blocking,
    // so writing a large input cannot stall the loop while output piles up.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    char buffer[65536];
    while (out_open || err_open) {
        // poll ignores negative descriptors, so a finished stream drops out while every slot keeps
        // its index.
        pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0},
                         {in_fd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) break;
        if (fds[2].revents != 0 && in_fd >= 0) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A write error or the last byte closes standard input, which tells the child that its
            // input is complete.
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // Zero is end of file and a negative count an error; either one ends that stream.
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal is reported as -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult run_headless(const std::filesystem::path& documents, const std::string& input) {
    // The program path comes from the KELDRIN_HEADLESS_BINARY macro, and the folder is passed as
    // the --documents argument.
    return run_process(KELDRIN_HEADLESS_BINARY, {"--documents", documents.string()}, input);
}

RunningProcess::RunningProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::function<void()>& before_exec) {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return;
    }
    std::vector<std::string> argv_storage{program.string()};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        // Standard error goes to /dev/null, so the test reads only standard output.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // before_exec runs after the redirections, so what it sets up holds for the program that
        // exec starts.
        if (before_exec) before_exec();
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    // The parent keeps only its own ends: the write end of the child's input and the read end of
    // its output.
    m_in = in_pipe[1];
    m_out = out_pipe[0];
}

RunningProcess::~RunningProcess() {
    if (m_pid > 0) kill_and_reap(SIGKILL);
    if (m_in >= 0) close(m_in);
    if (m_out >= 0) close(m_out);
}

// write may take only part of the data, so the loop sends the rest; a zero or negative count means
// the reader is gone.
bool RunningProcess::send_line(std::string_view line) {
    std::string data(line);
    data += '\n';
    std::string_view rest = data;
    while (!rest.empty()) {
        const ssize_t n = write(m_in, rest.data(), rest.size());
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> RunningProcess::read_line() {
    return read_line_before(std::chrono::steady_clock::time_point::max());
}

std::optional<std::string> RunningProcess::read_line_before(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Complete lines already buffered are returned first, so one read that brought in several
        // lines serves several calls.
        if (const auto end = m_pending.find('\n'); end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        // Only a real deadline polls first. The time left is rounded up to whole milliseconds, so
        // 0.4 ms left still waits 1 ms rather than giving up early; with no deadline, read simply
        // blocks.
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{m_out, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
        }
        char buffer[65536];
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        // End of output or an error returns nothing; any trailing partial line stays in m_pending.
        if (n <= 0) return std::nullopt;
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> RunningProcess::call(std::string_view call) {
    if (!send_line(call)) return std::nullopt;
    for (;;) {
        auto line = read_line();
        // Only the prefix is tested: a line counts as the answer if it starts with {"ok":,
        // whatever follows, and every line before it is discarded.
        if (!line || line->starts_with("{\"ok\":")) return line;
    }
}

int RunningProcess::finish() {
    // Closing standard input first lets a program that reads until end of file exit, so the
    // waitpid below can return.
    if (m_in >= 0) close(m_in);
    m_in = -1;
    int status = 0;
    // Also -1 when no child was started or it has already been reaped.
    if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunningProcess::kill_and_reap(int signal) {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, signal);
    int status = 0;
    waitpid(m_pid, &status, 0);
    // Clearing m_pid keeps the destructor from signalling or waiting a second time.
    m_pid = -1;
    return status;
}

// getline drops each line feed, and a last line without one still counts: "a\n\nb" gives "a", ""
// and "b", while an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace keldrin::testing
