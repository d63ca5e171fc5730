#include "vault/durable_replace.h"

#include "vault/file_handle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

std::string file_error(std::string_view prefix, const fs::path& path, std::string_view detail) {
    std::string text(prefix);
    text.append(path.native()).append("': ").append(detail);
    return text;
}

std::string open_error(const fs::path& path, int error) {
    return file_error("Failed to open file '", path, os_error(error));
}

std::string write_error(const fs::path& path, int error) {
    return file_error("Failed to write to file '", path, os_error(error));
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

std::expected<void, std::string> publish_file(const fs::path& path, std::string_view bytes, Publish mode,
                                              FileIo& io) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temp_path = (folder / ("." + path.filename().string() + ".XXXXXX")).native();
    FileHandle file{::mkostemp(temp_path.data(), O_CLOEXEC)}; // O_EXCL, mode 0600
    if (!file) return std::unexpected(open_error(path, errno));
    TempFile temp{std::move(temp_path)};

    if (const int error = write_all(io, file.get(), bytes); error != 0)
        return std::unexpected(write_error(path, error));
    if (io.fsync(file.get()) != 0) return std::unexpected(write_error(path, errno));
    if (file.close() != 0) return std::unexpected(write_error(path, errno));

    if (mode == Publish::Replace) {
        if (io.rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(write_error(path, errno));
    } else {
        // Creating the file: one that appeared meanwhile is kept, and the creation fails.
        if (io.rename_no_replace(temp.c_str(), path.c_str()) != 0)
            return std::unexpected(open_error(path, errno));
    }
    temp.keep();
    if (const int error = sync_folder(io, folder); error != 0)
        return std::unexpected(write_error(path, error));
    return {};
}

} // namespace keldrin
