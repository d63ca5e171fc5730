/*
 * Starts a hidden successor copy of this program and carries the app–successor traffic over a
 * sequenced-packet socket pair: a one-byte ready word from the successor, one handover message
 * from the app, and a one-byte acknowledgement back. The handover travels as encoded text with the
 * lock and the optional clipboard memory file attached as SCM_RIGHTS descriptors, whose places in
 * the list stand in for their numbers in the text. The successor finds its end of the channel in
 * an environment variable, which it reads and removes. Every send and receive here tries again
 * when a signal interrupts it.
 */
#include "platform/linux/successor.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace keldrin::platform {
namespace {

// At most the lock and the clipboard's memory file travel with a handover.
constexpr std::size_t most_descriptors = 2;
// Each message besides the handover is one byte; the ready word may still be queued when the
// acknowledgement is awaited, so wait_for_acknowledgement skips it.
constexpr char acknowledgement = 'k';
constexpr char ready_word = 'r';

bool send_byte(int channel, char byte) {
    ssize_t sent;
    // MSG_NOSIGNAL turns a peer that has closed its end into a failed send rather than a SIGPIPE
    // that would end this process.
    do sent = ::send(channel, &byte, 1, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

void close_all(const std::vector<int>& fds) {
    for (const int fd : fds) ::close(fd);
}

} // namespace

std::expected<StartedSuccessor, std::string> start_successor(const std::vector<std::string>& argv) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return std::unexpected(std::string("cannot make a channel: ") + std::strerror(errno));
    // The successor's end reaches it as the same number: duplicated onto itself in the child, which
    // clears close-on-exec there and only there.
    const int ours = ends[0];
    const int theirs = ends[1];
    const std::string variable = std::string(successor_variable) + "=" + std::to_string(theirs);
    std::vector<char*> environment;
    // Any inherited successor variable is left out, so the child sees exactly one, holding the new
    // channel's number.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!std::string_view(*entry).starts_with(std::string(successor_variable) + "="))
            environment.push_back(*entry);
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, theirs);
    pid_t pid = -1;
    const std::string path = own_program_path();
    // If the path from own_program_path cannot be started, the running image is started through
    // /proc/self/exe instead.
    int error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environment.data());
    if (error != 0 && path != "/proc/self/exe")
        error = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (error != 0) {
        ::close(ours);
        return std::unexpected(std::string("cannot start the program: ") + std::strerror(error));
    }
    return StartedSuccessor{pid, ours};
}

std::optional<int> take_successor_channel_from_environment() {
    const char* value = std::getenv(successor_variable);
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    ::unsetenv(successor_variable);
    // Trailing text, a number that fails to parse, and the standard descriptors 0 to 2 are all
    // refused.
    if (error != std::errc{} || end != text.data() + text.size() || fd < 3) return std::nullopt;
    struct stat status{};
    int type = 0;
    socklen_t length = sizeof type;
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode) ||
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
        return std::nullopt;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool send_handover(int channel, const Handover& handover) {
    // The numbers in the text are places in the list of descriptors sent with it.
    std::vector<int> fds{handover.lock_fd};
    Handover indexed = handover;
    indexed.lock_fd = 0;
    // Helper processes stay with the sender; receive_handover refuses a message that names any.
    indexed.helpers.clear();
    if (handover.clipboard_fd >= 0) {
        indexed.clipboard_fd = 1;
        fds.push_back(handover.clipboard_fd);
    }
    const std::string text = encode_handover(indexed);

    iovec data{const_cast<char*>(text.data()), text.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * most_descriptors)> control{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    // The control length follows the real count, one or two descriptors, while the buffer has room
    // for the most.
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    ssize_t sent;
    do sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // Success only when the whole text went out as one packet.
    return sent == static_cast<ssize_t>(text.size());
}

std::optional<Handover> receive_handover(int channel) {
    std::array<char, 256> text{};
    iovec data{text.data(), text.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * most_descriptors)> control{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t received;
    do received = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);

    std::vector<int> fds;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // For example, two descriptors: CMSG_LEN(8) minus CMSG_LEN(0) is 8 bytes, divided by
        // sizeof(int) of 4 gives 2.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            fds.push_back(fd);
        }
    }
    // A cut text or cut descriptor list makes the message unusable; its descriptors are still
    // collected above so that they can be closed.
    const bool whole = received > 0 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    auto handover = whole ? decode_handover(std::string_view(text.data(), static_cast<std::size_t>(received)))
                          : std::nullopt;
    const std::size_t expected = handover ? (handover->clipboard_fd >= 0 ? 2 : 1) : 0;
    // The checks mirror send_handover: the lock at place 0, the clipboard at place 1 if present,
    // no helpers, and exactly as many descriptors as the text names; otherwise every received
    // descriptor is closed.
    if (!handover || !handover->helpers.empty() || handover->lock_fd != 0 || fds.size() != expected ||
        (handover->clipboard_fd >= 0 && handover->clipboard_fd != 1)) {
        close_all(fds);
        return std::nullopt;
    }
    handover->lock_fd = fds[0];
    if (handover->clipboard_fd >= 0) handover->clipboard_fd = fds[1];
    return handover;
}

bool tell_ready(int channel) {
    return send_byte(channel, ready_word);
}

SuccessorNews read_successor_news(int channel) {
    char byte = 0;
    ssize_t received;
    // Non-blocking, so read_successor can drain every queued byte and stop at Nothing.
    do received = ::recv(channel, &byte, 1, MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SuccessorNews::Nothing;
    if (received == 1 && byte == ready_word) return SuccessorNews::Ready;
    // Closed, failed, or a word out of turn: no successor to count on.
    return SuccessorNews::Ended;
}

bool acknowledge_handover(int channel) {
    return send_byte(channel, acknowledgement);
}

bool wait_for_acknowledgement(int channel, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A deadline that has passed fails; a remaining time of 0 still polls once without
        // waiting.
        if (left.count() < 0) return false;
        pollfd ready{channel, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        // Zero is the timeout; a hangup wakes poll too, and then recv returns 0, which fails
        // below.
        if (n <= 0) return false;
        char answer = 0;
        ssize_t received;
        do received = ::recv(channel, &answer, 1, 0);
        while (received < 0 && errno == EINTR);
        if (received == 1 && answer == ready_word) continue;
        return received == 1 && answer == acknowledgement;
    }
}

} // namespace keldrin::platform
