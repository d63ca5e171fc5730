#pragma once

#include <unistd.h>
#include <utility>

namespace keldrin {

// An open file descriptor, closed when the handle goes.
class FileHandle {
public:
    explicit FileHandle(int fd) noexcept : m_fd(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (m_fd >= 0) ::close(m_fd);
    }

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    // After writing, the result of close matters: some file systems report write errors only there.
    int close() noexcept { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

} // namespace keldrin
