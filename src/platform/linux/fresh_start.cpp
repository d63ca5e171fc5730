/*
 * Carries the app across executing itself again. encode_handover writes the lock descriptor, the
 * killed helper pids, the clipboard memory file and the window geometry as one "key=value;..."
 * string. execute_again puts that string in the environment before execv, and
 * take_handover_from_environment decodes it and removes it in the new image. kill_helper_processes
 * reads every process through processes(), kills the WebKit-named children and all that descends
 * from them, and returns those children for reap_children. Secret text crosses the exec in an
 * inherited memfd that is read back only if its /proc link names that file.
 */
#include "platform/linux/fresh_start.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keldrin::platform {
namespace {

// A whole decimal number of the type, nothing before or after it.
template <typename Integer> std::optional<Integer> number(std::string_view text) {
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "42" gives 42; "42x" stops at the x and is refused; a value past the type's range sets an
    // error. A leading '-' still parses for signed types, so callers reject negatives themselves.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Splits "a<sep>b" once; nothing if the separator is missing.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view text, char separator) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    // Only the first separator splits: "1,2,3" on ',' gives "1" and "2,3".
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

constexpr const char* memory_file_name = "keldrin-clipboard";

} // namespace

std::map<pid_t, ProcessEntry> processes() {
    std::map<pid_t, ProcessEntry> found;
    DIR* proc = ::opendir("/proc");
    // An unreadable /proc yields an empty map, so kill_helper_processes then finds and kills
    // nothing.
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = number<pid_t>(entry->d_name);
        if (!pid) continue;
        const std::string path = "/proc/" + std::string(entry->d_name) + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A process that ended between readdir and open is simply skipped.
        if (fd < 0) continue;
        char buffer[512];
        // 511 bytes always reach the ppid, which comes right after the name of at most 15 bytes.
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (n <= 0) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const std::string_view stat(buffer, static_cast<std::size_t>(n));
        const auto open = stat.find('(');
        // The last ')' is taken, so a name such as "a) b" stays whole.
        const auto close = stat.rfind(')');
        // close + 4 must still lie inside the text: ") S " and at least one digit of the ppid.
        if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
            close + 4 >= stat.size())
            continue;
        // For "123 (bash) S 45 ...", close is 9, stat[11] is 'S', and rest starts at 13 and is cut
        // to "45".
        std::string_view rest = stat.substr(close + 4); // past ") S "
        rest = rest.substr(0, rest.find(' '));
        if (const auto ppid = number<pid_t>(rest))
            found.emplace(*pid, ProcessEntry{*ppid, stat[close + 2],
                                             std::string(stat.substr(open + 1, close - open - 1))});
    }
    ::closedir(proc);
    return found;
}

std::string encode_handover(const Handover& handover) {
    // Lock 3, helpers {10,11} and clipboard -1 give "lock=3;reap=10,11;clipboard=-1".
    std::string text = "lock=" + std::to_string(handover.lock_fd) + ";reap=";
    for (std::size_t i = 0; i < handover.helpers.size(); ++i)
        text += (i ? "," : "") + std::to_string(handover.helpers[i]);
    text += ";clipboard=" + std::to_string(handover.clipboard_fd);
    // The window item is written only when both position and size are known.
    if (handover.window_position && handover.window_size)
        text += ";window=" + std::to_string(handover.window_position->x) + "," +
                std::to_string(handover.window_position->y) + "," + std::to_string(handover.window_size->width) +
                "," + std::to_string(handover.window_size->height);
    return text;
}

// Items may come in any order, but each key only once: a repeated or unknown key falls to the
// final else. An empty text fails the check after the loop.
std::optional<Handover> decode_handover(std::string_view text) {
    Handover handover;
    bool has_lock = false;
    bool has_reap = false;
    bool has_clipboard = false;
    while (!text.empty()) {
        const auto end = text.find(';');
        const std::string_view item = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Without this check, "lock=3;" would end the loop and be accepted.
        if (end != std::string_view::npos && text.empty()) return std::nullopt; // a trailing ';'
        const auto pair = split(item, '=');
        if (!pair) return std::nullopt;
        const auto [key, value] = *pair;
        if (key == "lock" && !has_lock) {
            const auto fd = number<int>(value);
            // The lock must be a real descriptor, while the clipboard may be -1 for none.
            if (!fd || *fd < 0) return std::nullopt;
            handover.lock_fd = *fd;
            has_lock = true;
        } else if (key == "reap" && !has_reap) {
            // An empty value leaves no helpers, which is what encode_handover writes for an empty
            // list.
            for (std::string_view rest = value; !rest.empty();) {
                const auto comma = rest.find(',');
                const auto pid = number<pid_t>(rest.substr(0, comma));
                if (!pid || *pid <= 0) return std::nullopt;
                handover.helpers.push_back(*pid);
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                // "10," is refused as a trailing comma.
                if (comma != std::string_view::npos && rest.empty()) return std::nullopt;
            }
            has_reap = true;
        } else if (key == "clipboard" && !has_clipboard) {
            const auto fd = number<int>(value);
            if (!fd || *fd < -1) return std::nullopt;
            handover.clipboard_fd = *fd;
            has_clipboard = true;
        } else if (key == "window" && !handover.window_size) {
            std::string_view parts[4];
            std::string_view rest = value;
            // Exactly four fields, as in "5,-3,800,600". Extra commas end up in parts[3], which
            // number() then refuses.
            for (int i = 0; i < 3; ++i) {
                const auto pair_of = split(rest, ',');
                if (!pair_of) return std::nullopt;
                parts[i] = pair_of->first;
                rest = pair_of->second;
            }
            parts[3] = rest;
            const auto x = number<std::int32_t>(parts[0]);
            const auto y = number<std::int32_t>(parts[1]);
            const auto width = number<std::uint32_t>(parts[2]);
            const auto height = number<std::uint32_t>(parts[3]);
            if (!x || !y || !width || !height) return std::nullopt;
            handover.window_position = Point{*x, *y};
            handover.window_size = Size{*width, *height};
        } else {
            return std::nullopt;
        }
    }
    // lock, reap and clipboard are required; the window is optional.
    if (!has_lock || !has_reap || !has_clipboard) return std::nullopt;
    return handover;
}

std::optional<Handover> take_handover_from_environment() {
    const char* value = std::getenv(handover_variable);
    if (value == nullptr) return std::nullopt;
    auto handover = decode_handover(value);
    ::unsetenv(handover_variable);
    return handover;
}

// These names are compared with the kernel's short name from /proc.
bool is_web_helper(std::string_view name) {
    // WebKit's web, network and GPU processes, and the sandbox and bus proxy it may start them in.
    return name.starts_with("WebKit") || name == "bwrap" || name == "xdg-dbus-proxy";
}

std::vector<pid_t> kill_helper_processes() {
    const pid_t self = ::getpid();
    const auto all = processes();
    // The helpers are our children of those names; whatever else we started (a browser that a link
    // opened) is left alone.
    std::vector<pid_t> helpers;
    for (const auto& [pid, entry] : all)
        if (entry.parent == self && is_web_helper(entry.name)) helpers.push_back(pid);
    // Each process walks up its parent chain. When the walk reaches a child of this process, the
    // starting pid is killed if that child is a helper, which includes the helper itself.
    // Descendants of a browser this process started are spared. A process reparented away never
    // reaches this process and stays alive.
    for (const auto& [pid, entry] : all) {
        // Up the tree to one of the helpers, bounded all the same.
        pid_t up = pid;
        // The bound keeps a chain read from a changing /proc from looping forever.
        for (int depth = 0; depth < 64 && up > 1; ++depth) {
            const auto at = all.find(up);
            if (at == all.end()) break;
            if (at->second.parent == self) {
                if (std::find(helpers.begin(), helpers.end(), up) != helpers.end()) ::kill(pid, SIGKILL);
                break;
            }
            up = at->second.parent;
        }
    }
    // Only the direct children are returned, since waitpid can only reap those.
    return helpers;
}

void reap_children(const std::vector<pid_t>& children) {
    // An interrupted wait is retried; any other error, such as ECHILD for a pid that is not a
    // child, moves on to the next pid.
    for (const pid_t child : children)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
}

int secret_to_memory_file(std::string_view text) {
    // Inherited by the new image on purpose: no MFD_CLOEXEC.
    const int fd = ::memfd_create(memory_file_name, 0);
    if (fd < 0) return -1;
    std::size_t written = 0;
    while (written < text.size()) {
        // Partial writes continue from where they stopped, and a failed or zero write drops the
        // file.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    return fd;
}

std::optional<SecretString> take_secret_from_memory_file(int fd) {
    if (fd < 0) return std::nullopt;
    // The number came from the environment: anything but our own memory file (a file that stdout
    // goes to, say) is left as it is, neither read nor emptied nor closed.
    char link[64];
    const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(fd_path.c_str(), link, sizeof link - 1);
    const std::string expected = std::string("/memfd:") + memory_file_name + " (deleted)";
    if (length < 0 || std::string_view(link, static_cast<std::size_t>(length)) != expected) return std::nullopt;
    std::optional<SecretString> text;
    // The size comes from seeking to the end; pread then reads from offset 0 whatever the file
    // position.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // A value the page could copy fits easily; anything larger is not ours.
    constexpr off_t largest = off_t{64} << 20;
    if (size >= 0 && size <= largest) {
        SecretString read(static_cast<std::size_t>(size), '\0');
        std::size_t done = 0;
        while (done < read.size()) {
            const ssize_t n = ::pread(fd, read.data() + done, read.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // A short read leaves the result empty, but the file is still emptied and closed.
        if (done == read.size()) text = std::move(read);
    }
    (void)::ftruncate(fd, 0); // the kernel frees the file's pages
    ::close(fd);
    return text;
}

std::string own_program_path() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // On a failed read the fallback path is used; a path of 4095 bytes or more comes back cut
    // short.
    if (length <= 0) return "/proc/self/exe";
    return std::string(path, static_cast<std::size_t>(length));
}

std::string execute_again(const Handover& handover, const std::vector<std::string>& argv) {
    const std::string value = encode_handover(handover);
    if (::setenv(handover_variable, value.c_str(), 1) != 0)
        return std::string("cannot set the environment: ") + std::strerror(errno);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string path = own_program_path();
    ::execv(path.c_str(), args.data());
    if (path != "/proc/self/exe") ::execv("/proc/self/exe", args.data());
    // errno is saved first because unsetenv may overwrite it. The variable is removed so that the
    // still-running image passes it to no child.
    const int error = errno;
    ::unsetenv(handover_variable);
    return std::string("cannot execute the program again: ") + std::strerror(error);
}

} // namespace keldrin::platform
