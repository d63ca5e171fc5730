/*
 * Reads input lines and writes output through buffers it wipes as it goes. LineReader keeps one
 * growing buffer with three offsets: bytes before m_used are already wiped, the line last returned
 * lies between m_used and m_start, and unread input runs to m_end. WipedOutputBuffer fills a fixed
 * array and, on overflow, sync or destruction, writes it out and wipes it.
 */
#include "headless/wiped_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace keldrin::headless {
namespace {

constexpr std::size_t initial_line_buffer = 64 * 1024;

} // namespace

LineReader::LineReader(int fd) : m_fd(fd), m_buffer(initial_line_buffer, '\0') {}

LineReader::~LineReader() = default; // the buffer wipes itself

std::optional<std::string_view> LineReader::next() {
    char* data = m_buffer.data();
    // The line handed out last time is wiped now: with input ab\ncd\n the first call returns ab,
    // and the second wipes its three bytes, line feed included, before finding cd.
    wipe_bytes(data + m_used, m_start - m_used);
    m_used = m_start;
    for (;;) {
        const auto* begin = data + m_start;
        if (const auto* end = static_cast<const char*>(std::memchr(begin, '\n', m_end - m_start))) {
            m_start = static_cast<std::size_t>(end - data) + 1;
            return std::string_view(begin, static_cast<std::size_t>(end - begin));
        }
        // Move the partial line to the front and wipe where it was, then read more.
        const std::size_t partial = m_end - m_start;
        if (m_start > 0) {
            std::memmove(data, data + m_start, partial);
            wipe_bytes(data + partial, m_start);
            m_used = m_start = 0;
            m_end = partial;
        }
        // A line longer than the buffer doubles it, from 64 KiB to 128 KiB and so on.
        if (m_end == m_buffer.size()) {
            m_buffer.resize(m_buffer.size() * 2); // the allocator wipes the buffer it gives up
            data = m_buffer.data();
        }
        const ssize_t n = ::read(m_fd, data + m_end, m_buffer.size() - m_end);
        if (n < 0 && errno == EINTR) continue;
        // End of input and read errors both end the stream; only a clean end returns a trailing
        // line that lacks its line feed.
        if (n <= 0) {
            if (n == 0 && m_end > m_start) { // a last line without its line feed
                const std::string_view line(data + m_start, m_end - m_start);
                m_start = m_end;
                return line;
            }
            wipe_bytes(data, m_end);
            m_used = m_start = m_end = 0;
            return std::nullopt;
        }
        m_end += static_cast<std::size_t>(n);
    }
}

WipedOutputBuffer::WipedOutputBuffer(int fd) : m_fd(fd) {
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

WipedOutputBuffer::~WipedOutputBuffer() {
    drain();
    wipe_bytes(m_buffer.data(), m_buffer.size());
}

WipedOutputBuffer::int_type WipedOutputBuffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // An end-of-file argument is a flush request, so nothing is stored.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int WipedOutputBuffer::sync() {
    return drain() ? 0 : -1;
}

bool WipedOutputBuffer::drain() {
    const char* at = pbase();
    const char* const end = pptr();
    bool ok = true;
    while (at < end) {
        const ssize_t n = ::write(m_fd, at, static_cast<std::size_t>(end - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        at += n;
    }
    // The pending bytes are wiped and dropped even when the write failed part-way.
    wipe_bytes(pbase(), static_cast<std::size_t>(end - pbase()));
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return ok;
}

} // namespace keldrin::headless
