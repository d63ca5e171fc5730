#pragma once

#include <unistd.h>
#include <utility>

namespace keldrin {

// An open file descriptor, closed when the handle goes.
class FileHandle {
public:
    explicit FileHandle(int fd) noexcept : m_fd(fd) {}
    FileHandle(FileHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~FileHandle() {
        if (m_fd >= 0) ::close(m_fd);
    }

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release() noexcept { return std::exchange(m_fd, -1); }
    // After writing, the result of close matters: some file systems report write errors only there.
    int close() noexcept { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

} // namespace keldrin
