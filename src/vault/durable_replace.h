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

// "<what> '<path>': <detail>", e.g. "Failed to open file '/home/a/x': Permission denied (os error 13)".
[[nodiscard]] std::string file_error(std::string_view what, const std::filesystem::path& path,
                                     std::string_view detail);

enum class Publish { Replace, NoReplace };

// Writes `bytes` to a new file beside `path` (mode 0600 whatever the umask), syncs it, moves it into
// place and syncs the folder, so that `path` holds either what it held before or all of `bytes`,
// whatever fails or crashes on the way. NoReplace leaves an existing file at `path` alone and fails
// instead. Errors read "Failed to open file '<path>': ..." (nothing could be created) or "Failed to
// write to file '<path>': ...".
// When `path` is a symbolic link, the new file is written beside the file the link leads to and
// replaces that one, so the link stays a link. A hard link is not followed: `path` gets a file of
// its own, and the other names keep the file as it was.
// The new file is named ".<name>.XXXXXX" and stays locked (flock) by its writer until it is in place.
[[nodiscard]] std::expected<void, std::string> publish_file(const std::filesystem::path& path,
                                                            std::string_view bytes, Publish mode, FileIo& io);

// Removes the new files that writers of `path` left behind when they died before moving them into
// place: those of publish_file's naming beside `path` (or beside the file its links lead to) that no
// writer holds locked any more. A file that a live writer is still writing is left alone, and so is
// anything that cannot be removed.
void remove_abandoned_files(const std::filesystem::path& path);

} // namespace keldrin
