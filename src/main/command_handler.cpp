/*
 * Turns one call from the page, JSON text of the form {"cmd": name, "args": {...}}, into a run of
 * one backend command and its JSON answer. handle_call_json parses the text and extracts the name
 * and the arguments object. handle_command then looks the name up in the constant commands table,
 * decodes each argument the row lists with decode, packs them into Args and runs the row's
 * function through a Call. Decoded strings are views into the parser's buffers, so they are valid
 * only while the call is being handled. A bad argument becomes a failure answer whose text names
 * the key, the command and the value received.
 */
#include "main/command_handler.h"

#include "code/fields/field_commands.h"
#include "code/fields/password_generator.h"
#include "code/sidebar/sidebar.h"
#include "database/commands/section_commands.h"
#include "database/keldrin/records_json.h"
#include "database/keldrin/session_commands.h"
#include "database/keldrin/wiped_parse.h"
#include "main/desktop_commands.h"
#include "main/window_commands.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <simdjson.h>
#include <span>
#include <variant>

namespace keldrin {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Text and BorrowedText decode the same way, to a view into the parsed JSON; they differ only in
// the word an argument error uses for them.
enum class ArgType { Text, BorrowedText, Integer, Boolean };

// One argument of a command: the JSON key it is read from and the type it must decode to.
struct ArgSpec {
    std::string_view key;
    ArgType type;
};

using ArgValue = std::variant<std::monostate, std::string_view, std::int64_t, bool>;

// The decoded arguments of one call, in table order.
class Args {
public:
    // Slot i holds the argument named by the command's i-th ArgSpec, and unused slots stay
    // monostate. The accessors use std::get, which throws std::bad_variant_access on a type
    // mismatch, so every run function must read index i with the accessor that matches its row's
    // spec i.
    explicit Args(std::array<ArgValue, 4> values) : m_values(values) {}
    std::string_view text(std::size_t i) const { return std::get<std::string_view>(m_values[i]); }
    std::int64_t integer(std::size_t i) const { return std::get<std::int64_t>(m_values[i]); }
    bool boolean(std::size_t i) const { return std::get<bool>(m_values[i]); }

private:
    std::array<ArgValue, 4> m_values;
};

// Everything a run function gets: the backend, the window whose page sent the call, and the
// decoded arguments, all by reference and valid only during the run.
struct Call {
    Backend& backend;
    platform::Window& window;
    const Args& args;
};

// One row of the commands table. args holds up to four specs, and entries left default have an
// empty key, which marks the end of the list.
struct Command {
    std::string_view name;
    std::array<ArgSpec, 4> args{};
    Answer (*run)(const Call&);

    // Counts the leading specs with a nonempty key and stops at the first empty one. For
    // {integer("sectionId"), text("newName")} the last two slots are default, so n is 2 and the
    // span covers the first two.
    std::span<const ArgSpec> arg_specs() const {
        std::size_t n = 0;
        while (n < args.size() && !args[n].key.empty())
            ++n;
        return {args.data(), n};
    }
};

Answer null_answer() {
    return Answer::success("null");
}
[[maybe_unused]] Answer bool_answer(bool value) {
    return Answer::success(value ? "true" : "false");
}

// Writes the text as a JSON string literal into a SecretString, so the answer buffer is wiped when
// released, like any other answer.
Answer string_answer(std::string_view text) {
    SecretString json;
    write_json_string(json, text);
    return Answer::success(std::move(json));
}

// Serializes a range of records as one JSON value through write_json; the sidebar and field lists
// are answered this way.
template <typename Records> [[maybe_unused]] Answer records_answer(const Records& records) {
    SecretString json;
    write_json(json, std::span{records});
    return Answer::success(std::move(json));
}

// Success of a window operation becomes null; a failure becomes a failure answer carrying its
// error text.
Answer window_answer(const std::expected<void, std::string>& outcome) {
    return outcome ? null_answer() : Answer::failure(outcome.error());
}

// Builders for ArgSpec, so that each table row reads as a list of keys with their types.
constexpr ArgSpec text(std::string_view key) {
    return {key, ArgType::Text};
}
constexpr ArgSpec borrowed_text(std::string_view key) {
    return {key, ArgType::BorrowedText};
}
constexpr ArgSpec integer(std::string_view key) {
    return {key, ArgType::Integer};
}
constexpr ArgSpec boolean(std::string_view key) {
    return {key, ArgType::Boolean};
}

// The one place that spells the command names.
constexpr Command commands[] = {
    {"resize_window_for_login",
     {},
     [](const Call& c) { return window_answer(resize_window_for_login(c.window)); }},
    {"resize_window_for_main",
     {},
     [](const Call& c) { return window_answer(resize_window_for_main(c.window)); }},
    {"show_window", {}, [](const Call& c) { return window_answer(show_window(c.window)); }},
    {"hide_window", {}, [](const Call& c) { return window_answer(hide_window(c.window)); }},
    {"msg_box",
     {text("text"), borrowed_text("level")},
     [](const Call& c) {
         // Indexes follow the row's spec order, so 0 is "text" and 1 is "level". Both are read
         // with text(), because BorrowedText also decodes to a string_view.
         msg_box(c.backend, c.args.text(0), c.args.text(1));
         return null_answer();
     }},
    {"open",
     {text("link")},
     [](const Call& c) {
         open(c.backend, c.args.text(0));
         return null_answer();
     }},
    {"clipboard_copy",
     {text("text")},
     [](const Call& c) {
         clipboard_copy(c.backend, c.args.text(0));
         return null_answer();
     }},
    {"remote_type_text",
     {text("text")},
     [](const Call& c) {
         remote_type_text(c.backend, c.args.text(0));
         return null_answer();
     }},
    {"secure_password_generator", {}, [](const Call&) { return string_answer(secure_password_generator()); }},
    {"validate_password",
     {text("password")},
     [](const Call& c) { return bool_answer(validate_password(c.backend, c.args.text(0))); }},
    {"load_db",
     {text("key")},
     [](const Call& c) {
         load_db(c.backend, c.args.text(0));
         return null_answer();
     }},
    {"save_db",
     {},
     [](const Call& c) {
         save_db(c.backend);
         return null_answer();
     }},
    {"db_exists", {}, [](const Call& c) { return bool_answer(db_exists(c.backend)); }},
    {"logout",
     {},
     [](const Call& c) {
         logout(c.backend);
         return null_answer();
     }},
    {"add_new_section",
     {text("sectionName")},
     [](const Call& c) {
         add_new_section(c.backend, c.args.text(0));
         return null_answer();
     }},
    {"delete_section",
     {integer("sectionId")},
     [](const Call& c) {
         delete_section(c.backend, c.args.integer(0));
         return null_answer();
     }},
    {"rename_section",
     {integer("sectionId"), text("newName")},
     [](const Call& c) {
         rename_section(c.backend, c.args.integer(0), c.args.text(1));
         return null_answer();
     }},
    {"duplicate_section",
     {integer("sectionId"), text("duplicationName")},
     [](const Call& c) {
         duplicate_section(c.backend, c.args.integer(0), c.args.text(1));
         return null_answer();
     }},
    {"is_valid_section_name",
     {borrowed_text("input"), boolean("bypassMinLen")},
     [](const Call& c) { return bool_answer(is_valid_section_name(c.args.text(0), c.args.boolean(1))); }},
    {"get_sidebar_data",
     {text("search")},
     [](const Call& c) { return records_answer(get_sidebar_data(c.backend, c.args.text(0))); }},
    {"get_fields",
     {integer("sectionId")},
     [](const Call& c) { return records_answer(get_fields(c.backend, c.args.integer(0))); }},
    {"add_field",
     {integer("sectionId"), text("fieldTitle"), text("fieldValue"), text("fieldType")},
     [](const Call& c) {
         // Four arguments is the most a row can hold, since both Command::args and Args have four
         // slots.
         add_field(c.backend, c.args.integer(0), c.args.text(1), c.args.text(2), c.args.text(3));
         return null_answer();
     }},
    {"swap_order_ids",
     {integer("sectionId"), integer("fieldId1"), integer("fieldId2")},
     [](const Call& c) {
         swap_order_ids(c.backend, c.args.integer(0), c.args.integer(1), c.args.integer(2));
         return null_answer();
     }},
    {"delete_field",
     {integer("sectionId"), integer("fieldId")},
     [](const Call& c) {
         delete_field(c.backend, c.args.integer(0), c.args.integer(1));
         return null_answer();
     }},
    {"rename_field",
     {integer("sectionId"), integer("fieldId"), text("newTitle")},
     [](const Call& c) {
         rename_field(c.backend, c.args.integer(0), c.args.integer(1), c.args.text(2));
         return null_answer();
     }},
    {"update_field_value",
     {integer("sectionId"), integer("fieldId"), text("newValue")},
     [](const Call& c) {
         update_field_value(c.backend, c.args.integer(0), c.args.integer(1), c.args.text(2));
         return null_answer();
     }},
};

// The type name shown after "expected" in a wrong-type error. The final return covers a value
// outside the enumerators.
std::string_view expected_word(ArgType type) {
    switch (type) {
    case ArgType::Text:
        return "a string";
    case ArgType::BorrowedText:
        return "a borrowed string";
    case ArgType::Integer:
        return "i64";
    case ArgType::Boolean:
        return "a boolean";
    }
    return "";
}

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
                // The high digit is written only when nonzero, so the escape never has a leading
                // zero.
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

// Prints the double in fixed notation, with no exponent. std::to_string is used only if to_chars
// reports an error.
std::string float_for_message(double value) {
    std::array<char, 400> buffer{};
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string out = ec == std::errc{} ? std::string(buffer.data(), end) : std::to_string(value);
    // Marks whole numbers as floats: 3.0 prints as "3" and becomes "3.0". "2.5" already has a dot,
    // and "inf" or "nan" contain one of the listed letters, so both stay as printed.
    if (out.find_first_of(".infa") == std::string::npos) out += ".0";
    return out;
}

// How the reader names a value of the wrong type in an argument error.
std::string describe_value(const element& value) {
    switch (value.type()) {
    case element_type::NULL_VALUE:
        return "null";
    case element_type::BOOL:
        return value.get_bool().value() ? "boolean `true`" : "boolean `false`";
    case element_type::INT64:
        return "integer `" + std::to_string(value.get_int64().value()) + "`";
    case element_type::UINT64:
        return "integer `" + std::to_string(value.get_uint64().value()) + "`";
    case element_type::DOUBLE:
        return "floating point `" + float_for_message(value.get_double().value()) + "`";
    case element_type::STRING:
        return "string " + quoted_for_message(value.get_string().value());
    case element_type::ARRAY:
        return "sequence";
    case element_type::OBJECT:
        return "map";
    }
    return "value";
}

// For key sectionId on delete_section with a string "4", the text reads: invalid args `sectionId`
// for command `delete_section`: invalid type: string "4", expected i64.
Answer argument_error(std::string_view command, std::string_view key, std::string_view detail) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(detail);
    return Answer::failure(text);
}

// Decodes one argument, or gives the detail of its argument error.
std::expected<ArgValue, std::string> decode(const element& value, ArgType type) {
    // A lambda, so describe_value runs only once the type is known to be wrong.
    auto wrong_type = [&] {
        return std::unexpected("invalid type: " + describe_value(value) + ", expected " +
                               std::string(expected_word(type)));
    };
    switch (type) {
    case ArgType::Text:
    case ArgType::BorrowedText:
        if (value.type() != element_type::STRING) return wrong_type();
        // The view points into the parser's document rather than a copy, so it lives only as long
        // as that parse.
        return ArgValue{value.get_string().value()};
    case ArgType::Integer:
        if (value.type() == element_type::INT64) return ArgValue{value.get_int64().value()};
        // simdjson classifies nonnegative integers above INT64_MAX as UINT64, so such a number is
        // reported as an out-of-range value rather than a wrong type. For example,
        // 9223372036854775808 gives: invalid value: integer `9223372036854775808`, expected i64. A
        // float such as 1.0 falls through to wrong_type.
        if (value.type() == element_type::UINT64)
            return std::unexpected("invalid value: integer `" + std::to_string(value.get_uint64().value()) +
                                   "`, expected i64");
        return wrong_type();
    case ArgType::Boolean:
        if (value.type() != element_type::BOOL) return wrong_type();
        return ArgValue{value.get_bool().value()};
    }
    // Reached only for an ArgType outside the enumerators.
    return wrong_type();
}

} // namespace

// Encodes the text as a JSON string, as a success string answer would, then flags the answer as a
// failure.
Answer Answer::failure(std::string_view text) {
    Answer answer = string_answer(text);
    answer.ok = false;
    return answer;
}

Answer handle_command(Backend& backend, platform::Window& window, std::string_view name,
                      const simdjson::dom::object& args) {
    // Scans the whole table without stopping, so a name listed twice would resolve to the later
    // row. An unknown name fails before any argument is read.
    const Command* command = nullptr;
    for (const auto& candidate : commands)
        if (candidate.name == name) command = &candidate;
    if (command == nullptr) return Answer::failure("command " + std::string(name) + " not found");

    std::array<ArgValue, 4> values{};
    std::size_t index = 0;
    // Arguments are decoded in spec order, and the first missing or mistyped one ends the call
    // with its error, so the command never runs. Keys in args that no spec names are ignored.
    for (const ArgSpec& wanted : command->arg_specs()) {
        element value;
        // For delete_section without sectionId, the detail reads: command delete_section missing
        // required key sectionId.
        if (args.at_key(wanted.key).get(value) != simdjson::SUCCESS)
            return argument_error(name, wanted.key,
                                  "command " + std::string(name) + " missing required key " +
                                      std::string(wanted.key));
        auto decoded = decode(value, wanted.type);
        if (!decoded) return argument_error(name, wanted.key, decoded.error());
        // index follows the spec position, so Args slot i always matches spec i.
        values[index++] = *decoded;
    }
    const Args decoded_args{values};
    return command->run(Call{backend, window, decoded_args});
}

std::expected<Answer, std::string> handle_call_json(Backend& backend, platform::Window& window,
                                                    std::string_view call_json) {
    // A parser of its own per call: a message box may let a nested call run before this one ends,
    // and the arguments point into the parser's buffers, which are wiped when the call is done.
    WipedParse parse(call_json);
    simdjson::dom::element root;
    if (auto error = parse.parse(root))
        return std::unexpected(std::string("call is not valid JSON: ") + simdjson::error_message(error));
    simdjson::dom::object call;
    // Any top-level value other than an object, such as an array, is refused before the command
    // lookup.
    if (root.get_object().get(call)) return std::unexpected(std::string("call is not a JSON object"));
    std::string_view name;
    // cmd must be a JSON string; a missing key and a numeric value both give this error.
    if (call.at_key("cmd").get_string().get(name))
        return std::unexpected(std::string("call has no string \"cmd\""));

    simdjson::dom::object args;
    simdjson::dom::element args_value;
    // A call with no args key still gets a real, empty object, parsed from the static "{}".
    // empty_parser stays in scope until handle_command returns, because args refers to that
    // parser's document.
    static const simdjson::padded_string empty_object{std::string_view("{}")};
    simdjson::dom::parser empty_parser;
    if (call.at_key("args").get(args_value) == simdjson::SUCCESS) {
        // An args key that is present but not an object, null included, is an error, unlike an
        // absent one.
        if (args_value.get_object().get(args))
            return std::unexpected(std::string("call \"args\" is not a JSON object"));
    } else if (empty_parser.parse(empty_object).get_object().get(args)) {
        return std::unexpected(std::string("internal error"));
    }

    return handle_command(backend, window, name, args);
}

} // namespace keldrin
