#pragma once

#include "common/secret_string.h"

#include <array>
#include <cstddef>
#include <optional>
#include <streambuf>
#include <string_view>

namespace keldrin::headless {

// Reads a file descriptor line by line through a buffer of its own, wiping each line once the next
// one is asked for: the lines carry passwords and field values, which a standard input stream would
// leave in its buffer.
class LineReader {
public:
    explicit LineReader(int fd);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // The next line without its line feed (the last one may lack it); nothing at the end of input or
    // on a read error. The text stays valid until the next call, which wipes it.
    std::optional<std::string_view> next();

private:
    int m_fd;
    SecretString m_buffer;
    std::size_t m_used = 0;  // bytes before this were handed out and are wiped at the next call
    std::size_t m_start = 0; // first byte not yet handed out
    std::size_t m_end = 0;   // end of the bytes read
};

// An output stream buffer over a file descriptor that wipes what it held each time it is flushed:
// answers and effect lines carry field values and copied passwords.
class WipedOutputBuffer final : public std::streambuf {
public:
    explicit WipedOutputBuffer(int fd);
    WipedOutputBuffer(const WipedOutputBuffer&) = delete;
    WipedOutputBuffer& operator=(const WipedOutputBuffer&) = delete;
    ~WipedOutputBuffer() override;

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    // Writes and wipes what is buffered; false when the descriptor refuses it.
    bool drain();

    int m_fd;
    std::array<char, 4096> m_buffer{};
};

} // namespace keldrin::headless
