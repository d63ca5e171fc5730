#include "common/json_text.h"
#include "vault/records_json_readers.h"
#include "vault/records_layout.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

namespace keldrin {
namespace {

namespace layout = records_layout;

// Reads the document exactly as the writer lays it out: no white space, the keys of every record in
// member order, the writer's escapes. It only ever accepts text that the general reader reads as the
// same records; anything else (another layout, a number out of range, a broken document) is left to
// that reader, which also finds the words for what is wrong. The text is known to be UTF-8, so the
// bytes of a string are taken as they stand.
class CanonicalReader {
public:
    explicit CanonicalReader(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    bool read_vault(Keldrin& vault) { return read_record(vault) && m_at == m_end; }

private:
    // The text's length is known when compiled, so the comparison needs no call.
    template <std::size_t N> bool literal(const std::array<char, N>& text) {
        if (static_cast<std::size_t>(m_end - m_at) < N || std::memcmp(m_at, text.data(), N) != 0)
            return false;
        m_at += N;
        return true;
    }

    bool literal(char c) {
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }

    template <typename Record> bool read_record(Record& record) {
        return layout::each_member<Record>([&](auto index) {
                   return literal(layout::member_opening<Record, index>) &&
                          read_value(record.*layout::member<Record, index>.value);
               }) &&
               literal(layout::record_close);
    }

    bool read_null() {
        constexpr auto null = [] {
            std::array<char, layout::absent_list.size()> text{};
            for (std::size_t i = 0; i < text.size(); ++i)
                text[i] = layout::absent_list[i];
            return text;
        }();
        return literal(null);
    }

    template <typename Record> bool read_value(std::optional<std::vector<Record>>& list) {
        if (read_null()) {
            list.reset();
            return true;
        }
        if (!literal(layout::list_open)) return false;
        list.emplace();
        if (literal(layout::list_close)) return true;
        // Sized for as many records as the last list of the kind had: sections tend to be alike, and
        // each regrowth moves (and wipes) every value read so far.
        std::size_t& expected = expected_size<Record>();
        list->reserve(expected);
        do {
            if (!read_record(list->emplace_back())) return false;
        } while (literal(layout::separator));
        expected = list->size();
        if (list->capacity() > 2 * list->size()) list->shrink_to_fit(); // a short list after a long one
        return literal(layout::list_close);
    }

    // One of the names, as it stands between the quotes (an escaped one is left to the general reader).
    bool read_value(FieldType& type) {
        if (!literal(layout::quote)) return false;
        const auto* close = static_cast<const char*>(
            std::memchr(m_at, layout::quote, static_cast<std::size_t>(m_end - m_at)));
        if (close == nullptr) return false;
        const auto named =
            field_type_from_name(std::string_view(m_at, static_cast<std::size_t>(close - m_at)));
        if (!named) return false;
        type = *named;
        m_at = close + 1;
        return true;
    }

    // An optional minus and the digits without leading zeros, as std::to_chars writes them ("-0" is
    // left to the general reader). The record's closing text checks what follows.
    template <std::integral Integer> bool read_value(Integer& out) {
        const bool negative = m_at != m_end && *m_at == '-';
        if (negative) ++m_at;
        const char* digits = m_at;
        std::uint64_t magnitude = 0;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9' && m_at - digits < 19)
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*m_at++ - '0');
        const auto count = m_at - digits;
        if (count == 0 || (m_at != m_end && *m_at >= '0' && *m_at <= '9')) return false;
        if (*digits == '0' && (count > 1 || negative)) return false;
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
        if (negative) {
            if (magnitude > max + 1) return false;
            out = static_cast<Integer>(0 - magnitude);
        } else {
            if (magnitude > max) return false;
            out = static_cast<Integer>(magnitude);
        }
        return true;
    }

    // A string straight into its record's string, with no copy in between; escapes only in their
    // one-character forms or as \u00XX for an ASCII character.
    bool read_value(SecretString& out) {
        if (m_at == m_end || *m_at != '"') return false;
        ++m_at;
        const std::string_view rest(m_at, static_cast<std::size_t>(m_end - m_at));
        std::size_t run = plain_json_prefix(rest);
        if (run == rest.size()) return false;
        if (rest[run] == '"') {
            out.assign(m_at, run);
            m_at += run + 1;
            return true;
        }
        // Find the closing quote first, so that the string is sized once for its unescaped text.
        std::size_t length = run;
        for (;;) {
            if (length == rest.size() || static_cast<unsigned char>(rest[length]) < 0x20) return false;
            if (rest[length] == '"') break;
            length += 2; // a backslash and the character after it
            if (length > rest.size()) return false;
            length += plain_json_prefix(rest.substr(length));
        }
        out.clear();
        out.reserve(length);
        const char* const close = m_at + length;
        while (m_at != close) {
            run = plain_json_prefix(std::string_view(m_at, static_cast<std::size_t>(close - m_at)));
            out.append(m_at, run);
            m_at += run;
            if (m_at == close) break;
            const char escape = m_at[1];
            m_at += 2;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += escape;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (close - m_at < 4 || m_at[0] != '0' || m_at[1] != '0') return false;
                const int high = hex_digit(m_at[2]);
                const int low = hex_digit(m_at[3]);
                if (high < 0 || high > 7 || low < 0) return false;
                out += static_cast<char>(high * 16 + low);
                m_at += 4;
                break;
            }
            default:
                return false;
            }
        }
        ++m_at;
        return true;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    template <typename Record> std::size_t& expected_size() {
        if constexpr (std::is_same_v<Record, Field>)
            return m_expected_fields;
        else
            return m_expected_sections;
    }

    const char* m_at;
    const char* const m_end;
    std::size_t m_expected_fields = 0;
    std::size_t m_expected_sections = 0;
};

} // namespace

std::optional<Keldrin> read_canonical_vault_json(std::string_view text) {
    Keldrin vault;
    CanonicalReader reader(text);
    if (!reader.read_vault(vault)) return std::nullopt;
    return vault;
}

} // namespace keldrin
