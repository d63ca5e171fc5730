#pragma once

#include "common/secret_string.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace simdjson::dom {
class element;
}

namespace keldrin {

// The length of the longest prefix of `text` that a JSON string literal holds as it is: no quote,
// backslash or control character.
[[nodiscard]] std::size_t plain_json_prefix(std::string_view text) noexcept;

// Appends `text` as a JSON string literal (standard escapes, lower-case hex, UTF-8 kept as is).
void write_json_string(SecretString& out, std::string_view text);

// Whether a description of a string value quotes its text. The vault reader leaves it out, since
// the string could be a secret in the wrong place; the command arguments' errors show it.
enum class StringText { Hidden, Quoted };

// What a JSON value is, in the words of the reader's error texts ("null", "boolean `true`",
// "integer `7`", "floating point `1.5`", "string", "sequence", "map").
[[nodiscard]] std::string describe_json_value(const simdjson::dom::element& value, StringText string_text);

// A floating-point number the way the error texts write it: its shortest digits, positional with a
// decimal point ("100.0", "0.001") from 1e-4 up to 1e16, else with an exponent ("1e16",
// "1.8446744073709552e19").
[[nodiscard]] std::string float_for_message(double value);

} // namespace keldrin
