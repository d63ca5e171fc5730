/*
 * Routes the vault file's writes, syncs and renames through a replaceable VaultIo object. A
 * file-local default forwards each call to its system call, and current_io points at it until
 * set_vault_io puts another in place; vault_io() returns whichever is current.
 */
#include "database/db_file/vault_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace keldrin {
namespace {

VaultIo system_io;
VaultIo* current_io = &system_io;

} // namespace

ssize_t VaultIo::write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

int VaultIo::fsync(int fd) {
    return ::fsync(fd);
}

int VaultIo::rename(const char* from, const char* to) {
    return ::rename(from, to);
}

int VaultIo::rename_no_replace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // Any other failure, such as EEXIST for an existing target, is returned with errno as
    // renameat2 set it.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // The file system cannot rename without replacing; a hard link refuses an existing target too.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

VaultIo& vault_io() noexcept {
    return *current_io;
}

VaultIo* set_vault_io(VaultIo* io) noexcept {
    VaultIo* previous = current_io;
    current_io = io != nullptr ? io : &system_io;
    return previous;
}

} // namespace keldrin
