#pragma once

#include <expected>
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

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace keldrin::platform
