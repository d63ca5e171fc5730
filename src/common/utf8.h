#pragma once

#include "common/secret_string.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 as the program takes it everywhere: well-formed only (no overlong forms, no surrogates,
// nothing past U+10FFFF, no cut-off sequences).
namespace keldrin::utf8 {

// Decodes the code point at `text[i]` and moves `i` past it; nothing (and `i` unchanged) when the
// bytes there are not a well-formed sequence.
[[nodiscard]] std::optional<char32_t> next(std::string_view text, std::size_t& i) noexcept;

// Every code point of the text, or nothing when it is not well-formed.
[[nodiscard]] std::optional<std::vector<char32_t>> decode(std::string_view text);

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void append(SecretString& out, char32_t code_point);

// The first place where the text stops being well-formed, described the way the vault reader
// reports it: "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence
// from index I".
struct Error {
    std::size_t position = 0;
    std::string description;
};
[[nodiscard]] std::optional<Error> first_error(std::string_view text);

} // namespace keldrin::utf8
