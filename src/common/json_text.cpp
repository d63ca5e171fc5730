/*
 * Handles JSON text: it measures how much of a string needs no escaping, writes a string as a JSON
 * literal into a SecretString, and words values for error messages. plain_json_prefix scans
 * sixteen bytes at a time with SSE2 when available and otherwise byte by byte. write_json_string
 * alternates between copying such a plain run whole and escaping the single byte that ended it.
 * describe_json_value quotes string text through quoted_for_message and formats doubles through
 * float_for_message, which reshapes std::to_chars output into the messages' number style.
 */
#include "common/json_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <limits>
#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keldrin {
namespace {

using simdjson::dom::element_type;

// A string in the error texts' own quoting: Rust-style escapes, control characters as \u{..}.
std::string quoted_for_message(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20) {
                out += "\\u{";
                if (c >= 0x10) out += hex[c >> 4];
                out += hex[c & 0xf];
                out += '}';
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

std::size_t plain_json_prefix(std::string_view text) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a bit in the mask for each quote, backslash or byte under 0x20.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1f);
    const auto hits_at = [&](std::size_t at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        // min_epu8(bytes, 0x1f) equals bytes only for unsigned bytes up to 0x1f, which are the
        // control characters. This test is ORed with the quote and backslash compares to give one
        // hit per byte.
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                         _mm_cmpeq_epi8(_mm_min_epu8(bytes, below_space), bytes));
        // movemask sets bit k for byte k, so countr_zero of the mask is the offset of the first
        // hit.
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    };
    for (; i + 16 <= text.size(); i += 16)
        if (const unsigned mask = hits_at(i); mask != 0)
            return i + static_cast<std::size_t>(std::countr_zero(mask));
    // The last few bytes of a text of sixteen or more: the final sixteen, less those already scanned.
    if (i < text.size() && text.size() >= 16) {
        // Loading the final sixteen bytes stays inside the text. Bytes before i were already found
        // plain, so shifting right by i - last drops their bits. For example, with size 20 and i
        // 16, last is 4 and the shift of 12 leaves the bits for bytes 16 to 19.
        const std::size_t last = text.size() - 16;
        const unsigned mask = hits_at(last) >> (i - last);
        return mask != 0 ? i + static_cast<std::size_t>(std::countr_zero(mask)) : text.size();
    }
#endif
    // This loop does the work for texts under sixteen bytes or builds without SSE2; otherwise i
    // already equals the size.
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return text.size();
}

void write_json_string(SecretString& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (;;) {
        // Each round copies the plain run, then escapes the one byte that stopped it and drops
        // both from text. An empty text gives a run of zero and ends at once, writing "".
        const std::size_t run = plain_json_prefix(text);
        out.append(text.data(), run);
        if (run == text.size()) break;
        const auto c = static_cast<unsigned char>(text[run]);
        text.remove_prefix(run + 1);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    out += '"';
}

std::string float_for_message(double value) {
    std::array<char, 64> buffer{};
    const double magnitude = value < 0 ? -value : value;
    // NaN is the only value unequal to itself, so the first test catches it and the second catches
    // infinity of either sign.
    if (!(magnitude == magnitude) || magnitude == std::numeric_limits<double>::infinity())
        return value != value ? "NaN" : value < 0 ? "-inf" : "inf";
    // The shortest digits that read back as the same number: in positional form between 1e-4 and
    // 1e16, with at least one decimal; otherwise as a mantissa and a plain exponent ("1e16",
    // "1.8446744073709552e19", "1.5e-7").
    if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        // Scientific to_chars writes the exponent with a sign and padding, as in 1e+16 or 1.5e-07.
        // The code rebuilds it keeping only a minus sign and dropping leading zeros, giving 1e16
        // and 1.5e-7.
        auto [end, ec] =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
        // If to_chars fails, the text is empty.
        std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
        const auto e = text.find('e');
        if (e == std::string::npos) return text;
        std::string exponent = text.substr(e + 1);
        const bool negative = exponent.starts_with('-');
        exponent.erase(0, exponent.find_first_not_of("+-"));
        // The min keeps at least one exponent digit.
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        return text.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
    }
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
    // Fixed form of a whole value has no point, so 100 becomes 100.0. Zero also comes here and
    // becomes 0.0.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string describe_json_value(const simdjson::dom::element& value, StringText string_text) {
    switch (value.type()) {
    case element_type::NULL_VALUE:
        return "null";
    case element_type::BOOL:
        // value_unsafe skips the type check, which the switch has already made.
        return value.get_bool().value_unsafe() ? "boolean `true`" : "boolean `false`";
    case element_type::INT64:
        return "integer `" + std::to_string(value.get_int64().value_unsafe()) + "`";
    case element_type::UINT64:
        return "integer `" + std::to_string(value.get_uint64().value_unsafe()) + "`";
    case element_type::DOUBLE:
        return "floating point `" + float_for_message(value.get_double().value_unsafe()) + "`";
    case element_type::STRING:
        // Hidden drops the text entirely, leaving only the word string.
        if (string_text == StringText::Hidden) return "string";
        return "string " + quoted_for_message(value.get_string().value_unsafe());
    case element_type::ARRAY:
        return "sequence";
    case element_type::OBJECT:
        return "map";
    }
    // This is reached only for a type outside the cases above.
    return "value";
}

} // namespace keldrin
