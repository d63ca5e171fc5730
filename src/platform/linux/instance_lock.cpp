/*
 * Keeps one instance per name by binding an abstract Unix socket to that name. Only one socket can
 * hold the address, and the kernel drops it when the last descriptor closes, so no file remains
 * after a crash. acquire binds a fresh socket. keep_across_exec clears close-on-exec so the
 * descriptor survives execute_again. In the new image, adopt checks that an inherited descriptor
 * is a stream socket bound to the same address before taking it and setting close-on-exec again.
 */
#include "platform/linux/instance_lock.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <optional>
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
    // Reached only for a value outside the enumerators.
    return "Could not create single instance lock";
}

namespace {

// The abstract address of `name` and its length; nothing if the name cannot be one.
std::optional<std::pair<sockaddr_un, socklen_t>> abstract_address(std::string_view name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace; the rest of sun_path is the name.
    if (name.empty() || name.size() > sizeof(address.sun_path) - 1) return std::nullopt;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length covers the family field, the leading NUL and the name, with no trailing NUL: for
    // "keldrin", offsetof plus 1 plus 7.
    return std::pair{address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

} // namespace

std::expected<InstanceLock, InstanceLockError> InstanceLock::acquire(std::string_view name) {
    const auto abstract = abstract_address(name);
    if (!abstract) return std::unexpected(InstanceLockError::CouldNotCreate);
    const auto& [address, length] = *abstract;

    // Close-on-exec: the web view's helper processes must not keep the lock alive after we end.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(InstanceLockError::CouldNotCreate);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        close(fd);
        // EADDRINUSE means another socket already holds the name.
        return std::unexpected(error == EADDRINUSE ? InstanceLockError::AlreadyRunning
                                                   : InstanceLockError::CouldNotCreate);
    }
    return InstanceLock(fd);
}

std::optional<InstanceLock> InstanceLock::adopt(int fd, std::string_view name) {
    const auto abstract = abstract_address(name);
    if (!abstract || fd < 0) return std::nullopt;
    sockaddr_un bound{};
    socklen_t length = sizeof bound;
    int type = 0;
    socklen_t type_length = sizeof type;
    // The address the kernel reports must match the expected one byte for byte, and at the same
    // length.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || length != abstract->second ||
        std::memcmp(&bound, &abstract->first, length) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM)
        return std::nullopt;
    InstanceLock lock(fd);
    lock.close_on_exec();
    return lock;
}

int InstanceLock::keep_across_exec() {
    const int flags = fcntl(m_fd, F_GETFD);
    if (flags >= 0) fcntl(m_fd, F_SETFD, flags & ~FD_CLOEXEC);
    return m_fd;
}

void InstanceLock::close_on_exec() {
    const int flags = fcntl(m_fd, F_GETFD);
    if (flags >= 0) fcntl(m_fd, F_SETFD, flags | FD_CLOEXEC);
}

// The source is left holding -1, so its destructor closes nothing.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) close(m_fd);
}

} // namespace keldrin::platform
