#pragma once

#include <cstddef>
#include <sys/types.h>

namespace keldrin {

// The system calls through which the vault file is written. The default goes straight to the
// system; tests put in one that fails part-way, to prove that a failed write never damages the
// vault file. Each call returns -1 and sets errno on failure, like the system call it stands for.
class VaultIo {
public:
    virtual ~VaultIo() = default;

    virtual ssize_t write(int fd, const void* data, std::size_t size);
    virtual int fsync(int fd);
    // Moves `from` over `to`, replacing what is there.
    virtual int rename(const char* from, const char* to);
    // Moves `from` to `to` only if nothing is at `to` (errno EEXIST otherwise).
    virtual int rename_no_replace(const char* from, const char* to);
};

// The I/O the vault file operations use now.
VaultIo& vault_io() noexcept;

// Puts `io` in place (nullptr: the system again) and gives back the one it replaces. Not
// thread-safe: for tests, between operations.
VaultIo* set_vault_io(VaultIo* io) noexcept;

} // namespace keldrin
