#pragma once

#include "common/secret_string.h"

#include <algorithm>
#include <cstdint>
#include <simdjson.h>
#include <string_view>

namespace keldrin {

// A simdjson parse whose working copies of the text, the padded input and the unescaped strings,
// are wiped before they are given back: the text may hold the vault, a password or a value.
class WipedParse {
public:
    explicit WipedParse(std::string_view text) {
        m_input.reserve(text.size() + simdjson::SIMDJSON_PADDING);
        m_input.assign(text.data(), text.size());
        m_input.append(simdjson::SIMDJSON_PADDING, '\0');
        m_text_size = text.size();
    }
    // Parses `size` bytes at `offset` of `buffer` in place, which must hold simdjson's padding after
    // them; the buffer is owned from now on and can be released early with release_input().
    WipedParse(SecretString&& buffer, std::size_t offset, std::size_t size)
        : m_input(std::move(buffer)), m_offset(offset), m_text_size(size) {
        if (m_input.size() < offset + size + simdjson::SIMDJSON_PADDING)
            m_input.resize(offset + size + simdjson::SIMDJSON_PADDING);
    }
    WipedParse(const WipedParse&) = delete;
    WipedParse& operator=(const WipedParse&) = delete;

    ~WipedParse() {
        if (!m_parser.doc.string_buf) return;
        // Allocated by simdjson for a capacity of the document's size (at least 32 bytes).
        const std::size_t capacity =
            std::max<std::size_t>(m_text_size, simdjson::dom::MINIMAL_DOCUMENT_CAPACITY);
        std::size_t size = SIMDJSON_ROUNDUP_N(5 * capacity / 3 + simdjson::SIMDJSON_PADDING, 64);
        // Strings are copied in blocks, so a little past the last one was written too.
        if (m_used_end != nullptr)
            size = std::min<std::size_t>(
                size, static_cast<std::size_t>(m_used_end - m_parser.doc.string_buf.get()) +
                          simdjson::SIMDJSON_PADDING);
        wipe_bytes(m_parser.doc.string_buf.get(), size);
    }

    simdjson::error_code parse(simdjson::dom::element& root) {
        return m_parser.parse(m_input.data() + m_offset, m_text_size, false).get(root);
    }

    // Wipes and frees the input once the parse no longer needs it: the records are built from the
    // parser's own tape and strings, so the document need not stay in memory twice.
    void release_input() { SecretString().swap(m_input); }

    const std::uint8_t* string_buffer() const { return m_parser.doc.string_buf.get(); }

    // Narrows the wipe of the string buffer to the part the document used.
    void set_used_end(const std::uint8_t* end) { m_used_end = end; }

private:
    SecretString m_input;
    std::size_t m_offset = 0;
    std::size_t m_text_size = 0;
    simdjson::dom::parser m_parser;
    const std::uint8_t* m_used_end = nullptr;
};

} // namespace keldrin
