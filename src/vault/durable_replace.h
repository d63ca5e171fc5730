#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace keldrin {

// The system calls through which a file is replaced. The system's own go straight through; tests
// pass one that fails part-way, to prove that a failed write never damages the file it replaces.
// Each call returns -1 and sets errno on failure, like the system call it stands for.
class FileIo {
public:
    virtual ~FileIo() = default;

    virtual ssize_t write(int fd, const void* data, std::size_t size);
    virtual int fsync(int fd);
    // Moves `from` over `to`, replacing what is there.
    virtual int rename(const char* from, const char* to);
    // Moves `from` to `to` only if nothing is at `to` (errno EEXIST otherwise).
    virtual int rename_no_replace(const char* from, const char* to);
};

// The system calls themselves.
FileIo& system_file_io() noexcept;

// "<description> (os error N)", the way file errors are told.
[[nodiscard]] std::string os_error(int error);

enum class Publish { Replace, NoReplace };

// Writes `bytes` to a new file beside `path` (mode 0600), syncs it, moves it into place and syncs
// the folder, so that `path` holds either what it held before or all of `bytes`, whatever fails or
// crashes on the way. NoReplace leaves an existing file at `path` alone and fails instead. Errors
// read "Failed to open file '<path>': ..." (nothing could be created) or "Failed to write to file
// '<path>': ...".
[[nodiscard]] std::expected<void, std::string> publish_file(const std::filesystem::path& path,
                                                            std::string_view bytes, Publish mode, FileIo& io);

} // namespace keldrin
