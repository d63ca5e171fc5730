#include "platform/linux/instance_lock.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace keldrin::platform {

std::string_view instance_lock_message(InstanceLockError error) {
    switch (error) {
    case InstanceLockError::CouldNotCreate:
        return "Could not create single instance lock";
    case InstanceLockError::AlreadyRunning:
        return "Another instance of Keldrin is already running";
    }
    return "Could not create single instance lock";
}

std::expected<InstanceLock, InstanceLockError> InstanceLock::acquire(std::string_view name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace; the rest of sun_path is the name.
    if (name.empty() || name.size() > sizeof(address.sun_path) - 1)
        return std::unexpected(InstanceLockError::CouldNotCreate);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    // Close-on-exec: the web view's helper processes must not keep the lock alive after we end.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(InstanceLockError::CouldNotCreate);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        close(fd);
        return std::unexpected(error == EADDRINUSE ? InstanceLockError::AlreadyRunning
                                                   : InstanceLockError::CouldNotCreate);
    }
    return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) close(m_fd);
}

} // namespace keldrin::platform
