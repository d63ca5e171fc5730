#pragma once

#include "common/secret_string.h"
#include "common/wiped_parse.h"

#include <expected>
#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>

namespace keldrin {

// A command call's name and arguments, pointing into the CallJson that read them.
struct CallParts {
    std::string_view name;
    simdjson::dom::object args;
};

// Reads the JSON text of a call, `{"cmd": name, "args": {...}}`, where a missing `args` is an empty
// object. Each call has a parser of its own: a message box may let a nested call run before this one
// ends. The parser's copies of the text, which may hold a password or a value, are wiped when the
// CallJson ends, so it must outlive what read() gives.
class CallJson {
public:
    explicit CallJson(std::string_view text) : m_text(text), m_parse(text) {}
    CallJson(const CallJson&) = delete;
    CallJson& operator=(const CallJson&) = delete;

    // The error is the text for one that is not such a call.
    std::expected<CallParts, std::string> read();

private:
    std::string_view m_text;
    WipedParse m_parse;
    std::optional<SecretString> m_widened;
    std::optional<WipedParse> m_widened_parse;
    simdjson::dom::parser m_empty_args;
};

// A copy of the JSON text in which every integer outside the 64-bit ranges (below the smallest signed
// or above the largest unsigned one) is written as a floating-point number, which is how such a number
// reads: an argument holding one then gets the type error that a fraction gets, where the parser would
// refuse the whole call. Nothing when there is none, or when the text cannot be scanned as JSON tokens.
std::optional<SecretString> with_huge_integers_as_floats(std::string_view text);

} // namespace keldrin
