#pragma once

#include <expected>
#include <optional>
#include <string_view>

namespace keldrin::platform {

// The name every Keldrin of the machine competes for.
inline constexpr std::string_view instance_lock_name = "keldrin_start_only_once_lock";

enum class InstanceLockError { CouldNotCreate, AlreadyRunning };

// The message a failed start shows for the error.
std::string_view instance_lock_message(InstanceLockError error);

// Held by at most one process of the machine at a time: a Unix socket bound to `name` in the
// abstract namespace. The name belongs to the network namespace rather than to a user or a folder, so
// every user's instances see it, there is no file to leave behind or lack rights to, and the kernel
// frees it when the process ends, however it ends.
class InstanceLock {
public:
    static std::expected<InstanceLock, InstanceLockError> acquire(std::string_view name);
    // The lock that an earlier image of this process held as `fd` (see keep_across_exec): held again
    // if `fd` is a socket bound to `name`, and nothing otherwise.
    static std::optional<InstanceLock> adopt(int fd, std::string_view name);

    // The socket, for passing the lock to another process over a Unix socket: the lock is held while
    // either has it open.
    int descriptor() const { return m_fd; }
    // Lets the lock pass to the image that the next exec starts, with no moment in which it is free:
    // the descriptor stays open across the exec. Returns its number for the new image to adopt.
    int keep_across_exec();
    // Closes it on exec again, after an exec that failed.
    void close_on_exec();

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace keldrin::platform
