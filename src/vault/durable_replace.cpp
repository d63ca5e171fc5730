#include "vault/durable_replace.h"

#include "vault/file_handle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace keldrin {
namespace {

namespace fs = std::filesystem;

// A temporary file that is removed again unless it was moved into place.
class TempFile {
public:
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }

    const char* c_str() const noexcept { return m_path.c_str(); }
    void keep() noexcept { m_path.clear(); }

private:
    std::string m_path;
};

std::string open_error(const fs::path& path, int error) {
    return file_error("Failed to open file", path, os_error(error));
}

std::string write_error(const fs::path& path, int error) {
    return file_error("Failed to write to file", path, os_error(error));
}

int write_all(FileIo& io, int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = io.write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Where a write to `path` lands: `path` itself, or the end of its chain of symbolic links (which need
// not exist yet: a dangling link gets its file created).
std::expected<fs::path, int> follow_links(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error) return std::unexpected(error.value());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::unexpected(ELOOP);
}

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

std::string temp_prefix(const fs::path& path) {
    return "." + path.filename().string() + ".";
}

// mkostemp's six random characters.
bool is_temp_suffix(std::string_view suffix) {
    if (suffix.size() != 6) return false;
    for (const char c : suffix)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// A new file for publish_file, locked and still named in its folder, with mode 0600 whatever the
// umask. The lock tells remove_abandoned_files that its writer lives; `lock` holds it until the new
// file is in place. A cleaner can take the name between the creation and the lock: then try again.
int create_locked_temp(std::string& temp_path, const std::string& pattern, FileHandle& lock) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp_path = pattern;
        FileHandle file{::mkostemp(temp_path.data(), O_CLOEXEC)}; // O_EXCL
        if (!file) return -1;
        // A second descriptor for the lock, so that closing the written one still reports its errors.
        FileHandle locked{::dup(file.get())};
        struct stat status {};
        // mkostemp asks for 0600 less the umask, which is 0600 for every usual umask: the mode is set
        // only when it came out otherwise, which spares a save a metadata change (a journal handle
        // that may wait for another program's commit).
        if (!locked || ::flock(locked.get(), LOCK_EX) != 0 || ::fstat(file.get(), &status) != 0 ||
            ((status.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0)) {
            const int error = errno;
            ::unlink(temp_path.c_str());
            errno = error;
            return -1;
        }
        if (status.st_nlink == 0) continue; // removed by a cleaner before the lock was taken
        lock = std::move(locked);
        return file.release();
    }
    errno = EEXIST;
    return -1;
}

// Makes a rename in `folder` durable. File systems that cannot sync a folder have nothing to do.
int sync_folder(FileIo& io, const fs::path& folder) {
    FileHandle dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!dir) return errno;
    if (io.fsync(dir.get()) != 0) {
        const int error = errno;
        if (error != EINVAL && error != ENOTSUP) return error;
    }
    return 0;
}

} // namespace

ssize_t FileIo::write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

int FileIo::fsync(int fd) {
    return ::fsync(fd);
}

int FileIo::rename(const char* from, const char* to) {
    return ::rename(from, to);
}

int FileIo::rename_no_replace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // The file system cannot rename without replacing; a hard link refuses an existing target too.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

FileIo& system_file_io() noexcept {
    static FileIo io;
    return io;
}

std::string os_error(int error) {
    return std::error_code(error, std::generic_category()).message() + " (os error " + std::to_string(error) +
           ")";
}

std::string file_error(std::string_view what, const fs::path& path, std::string_view detail) {
    std::string text(what);
    text.append(" '").append(path.native()).append("': ").append(detail);
    return text;
}

std::expected<void, std::string> publish_file(const fs::path& path, std::string_view bytes, Publish mode,
                                              FileIo& io) {
    const auto target = follow_links(path);
    if (!target) return std::unexpected(open_error(path, target.error()));
    const fs::path folder = folder_of(*target);
    std::string temp_path;
    FileHandle lock{-1}; // released last, once the new file is in place or removed
    FileHandle file{
        create_locked_temp(temp_path, (folder / (temp_prefix(*target) + "XXXXXX")).native(), lock)};
    if (!file) return std::unexpected(open_error(path, errno));
    TempFile temp{std::move(temp_path)};

    if (const int error = write_all(io, file.get(), bytes); error != 0)
        return std::unexpected(write_error(path, error));
    if (io.fsync(file.get()) != 0) return std::unexpected(write_error(path, errno));
    if (file.close() != 0) return std::unexpected(write_error(path, errno));

    if (mode == Publish::Replace) {
        if (io.rename(temp.c_str(), target->c_str()) != 0) return std::unexpected(write_error(path, errno));
    } else {
        // Creating the file: one that appeared meanwhile is kept, and the creation fails.
        if (io.rename_no_replace(temp.c_str(), target->c_str()) != 0)
            return std::unexpected(open_error(path, errno));
    }
    temp.keep();
    if (const int error = sync_folder(io, folder); error != 0)
        return std::unexpected(write_error(path, error));
    return {};
}

void remove_abandoned_files(const fs::path& path) {
    const auto target = follow_links(path);
    if (!target) return;
    const std::string prefix = temp_prefix(*target);
    FileHandle folder{::open(folder_of(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!folder) return;
    const int listing_fd = ::dup(folder.get());
    if (listing_fd < 0) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing{::fdopendir(listing_fd), ::closedir};
    if (!listing) {
        ::close(listing_fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !is_temp_suffix(name.substr(prefix.size()))) continue;
        FileHandle file{
            ::openat(folder.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat opened {
        }, named{};
        // Locked: its writer is still at work. Once the lock is ours, the name must still be this file.
        if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 ||
            ::fstatat(folder.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
            continue;
        ::unlinkat(folder.get(), entry->d_name, 0);
    }
}

} // namespace keldrin
