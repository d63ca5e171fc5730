/*
 * Checks, decodes and encodes UTF-8 under one rule set. scan classifies the sequence at a byte
 * offset by its lead byte and by the allowed range of its second byte. next, decode and
 * first_error all walk the text through scan, so they accept and reject exactly the same bytes.
 * next turns one well-formed sequence into its code point, decode repeats that to the end or stops
 * at the first fault, and first_error reports where and how the first fault occurs. append goes
 * the other way and writes the shortest form of one code point.
 */
#include "common/utf8.h"

#include <cstdint>

namespace keldrin::utf8 {
namespace {

// How one sequence at `text[i]` ends: its length when well-formed, otherwise how many bytes were
// fine before the fault and whether the text simply ran out.
struct Scan {
    std::size_t length = 0; // 0: malformed
    // Bytes that were fine before the fault: 1 for a bad lead byte, and k when byte k of the
    // sequence is out of range or past the end.
    std::size_t good_bytes = 0;
    bool cut_off = false;
};

// s[i] is read unchecked, so i must be below text.size(), as the loops in decode and first_error
// keep it.
Scan scan(std::string_view text, std::size_t i) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned lead = s[i];
    if (lead < 0x80) return {1, 1, false};
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF; // the range allowed for the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // past U+10FFFF
    } else {
        return {0, 1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return {0, k, true};
        const unsigned b = s[i + k];
        // Only the second byte has the narrowed range. For example, ED A0 80 fails at k=1 because
        // A0 > 9F, which gives {0, 1, false}.
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {0, k, false};
    }
    return {length, length, false};
}

} // namespace

std::optional<char32_t> next(std::string_view text, std::size_t& i) noexcept {
    const Scan sequence = scan(text, i);
    if (sequence.length == 0) return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + i;
    static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // Worked example: for C3 A9, lead_mask[2]=0x1F gives 0x03, then (0x03<<6)|0x29 = 0xE9.
    char32_t code = s[0] & lead_mask[sequence.length];
    for (std::size_t k = 1; k < sequence.length; ++k)
        code = (code << 6) | (s[k] & 0x3F);
    i += sequence.length;
    return code;
}

std::optional<std::vector<char32_t>> decode(std::string_view text) {
    std::vector<char32_t> code_points;
    // Each code point takes at least one byte, so the count never exceeds text.size().
    code_points.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto code = next(text, i);
        // One bad sequence anywhere discards everything decoded so far.
        if (!code) return std::nullopt;
        code_points.push_back(*code);
    }
    return code_points;
}

// The range is not checked here. For example, U+20AC becomes E2 82 AC: 0xE0|0x2, then 0x80|0x02,
// then 0x80|0x2C.
void append(SecretString& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<Error> first_error(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Scan sequence = scan(text, i);
        if (sequence.length != 0) {
            i += sequence.length;
            continue;
        }
        // good_bytes becomes the N of the message, so a lone 0xFF reads "invalid utf-8 sequence of
        // 1 bytes from index I".
        const std::string at = " from index " + std::to_string(i);
        if (sequence.cut_off) return Error{i, "incomplete utf-8 byte sequence" + at};
        return Error{i, "invalid utf-8 sequence of " + std::to_string(sequence.good_bytes) + " bytes" + at};
    }
    return std::nullopt;
}

} // namespace keldrin::utf8
