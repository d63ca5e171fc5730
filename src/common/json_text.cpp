#include "common/json_text.h"

#include <array>
#include <charconv>
#include <simdjson.h>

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

void write_json_string(SecretString& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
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
    out.append(text.data() + run_start, text.size() - run_start);
    out += '"';
}

std::string float_for_message(double value) {
    std::array<char, 400> buffer{};
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string out = ec == std::errc{} ? std::string(buffer.data(), end) : std::to_string(value);
    if (out.find_first_of(".infa") == std::string::npos) out += ".0";
    return out;
}

std::string describe_json_value(const simdjson::dom::element& value, StringText string_text) {
    switch (value.type()) {
    case element_type::NULL_VALUE:
        return "null";
    case element_type::BOOL:
        return value.get_bool().value_unsafe() ? "boolean `true`" : "boolean `false`";
    case element_type::INT64:
        return "integer `" + std::to_string(value.get_int64().value_unsafe()) + "`";
    case element_type::UINT64:
        return "integer `" + std::to_string(value.get_uint64().value_unsafe()) + "`";
    case element_type::DOUBLE:
        return "floating point `" + float_for_message(value.get_double().value_unsafe()) + "`";
    case element_type::STRING:
        if (string_text == StringText::Hidden) return "string";
        return "string " + quoted_for_message(value.get_string().value_unsafe());
    case element_type::ARRAY:
        return "sequence";
    case element_type::OBJECT:
        return "map";
    }
    return "value";
}

} // namespace keldrin
