/*
 * Turns a call's JSON text into its command name and argument object, retrying once when the
 * parser refuses an integer too large for 64 bits. read() parses with the wiped parser first. On
 * NUMBER_ERROR it parses, with a second parser, a widened copy in which
 * with_huge_integers_as_floats has rewritten such integers as floats. m_widened keeps that copy
 * alive, because the views that read() returns point into it.
 */
#include "commands/call_json.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace keldrin {

std::expected<CallParts, std::string> CallJson::read() {
    simdjson::dom::element root;
    auto error = m_parse.parse(root);
    // The parser refuses integers that fit no 64-bit type; they are read as floating-point numbers.
    if (error == simdjson::NUMBER_ERROR && (m_widened = with_huge_integers_as_floats(m_text))) {
        m_widened_parse.emplace(*m_widened);
        // A copy that still fails to parse leaves the first error, so the message names the text
        // that was sent.
        if (m_widened_parse->parse(root) == simdjson::SUCCESS) error = simdjson::SUCCESS;
    }
    if (error)
        return std::unexpected(std::string("call is not valid JSON: ") + simdjson::error_message(error));
    simdjson::dom::object call;
    if (root.get_object().get(call)) return std::unexpected(std::string("call is not a JSON object"));
    CallParts parts;
    if (call.at_key("cmd").get_string().get(parts.name))
        return std::unexpected(std::string("call has no string \"cmd\""));

    simdjson::dom::element args;
    // A missing "args" is read from this literal by m_empty_args, so parts.args always refers to
    // an object this CallJson owns.
    static const simdjson::padded_string empty_object{std::string_view("{}")};
    if (call.at_key("args").get(args) == simdjson::SUCCESS) {
        if (args.get_object().get(parts.args))
            return std::unexpected(std::string("call \"args\" is not a JSON object"));
    } else if (m_empty_args.parse(empty_object).get_object().get(parts.args)) {
        return std::unexpected(std::string("internal error"));
    }
    return parts;
}

std::optional<SecretString> with_huge_integers_as_floats(std::string_view text) {
    SecretString out;
    bool changed = false;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string; the ++i after the loop steps past the closing quote.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (c == '-') ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        // A fraction or exponent is already a float, so the rest of its characters are skipped
        // unchanged.
        if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
            while (i < text.size() &&
                   std::string_view("0123456789.eE+-").find(text[i]) != std::string_view::npos)
                ++i;
            continue;
        }
        const std::string_view digits = text.substr(start, i - start);
        std::int64_t as_signed = 0;
        std::uint64_t as_unsigned = 0;
        // Tries int64, then uint64 for non-negative text. For example, "18446744073709551616"
        // fails both and becomes "18446744073709551616.0", and "-9223372036854775809" fails int64
        // and, being negative, is not tried as uint64.
        const bool fits =
            std::from_chars(digits.data(), digits.data() + digits.size(), as_signed).ec == std::errc{} ||
            (c != '-' &&
             std::from_chars(digits.data(), digits.data() + digits.size(), as_unsigned).ec == std::errc{});
        // A lone minus sign is no number and is left as it stands.
        if (fits || digits == "-") continue;
        out.append(text.data() + copied, i - copied);
        out += ".0";
        copied = i;
        changed = true;
    }
    // Returning nothing here makes read() keep the parser's first error.
    if (!changed) return std::nullopt;
    out.append(text.data() + copied, text.size() - copied);
    return out;
}

} // namespace keldrin
