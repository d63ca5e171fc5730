/*
 * Maps each command name the page may send onto a typed C++ command function and runs calls
 * through it. The constexpr `commands` table is built by command<>, which checks the wanted
 * arguments against the function's parameters and takes the answer type from its return type.
 * run<> then unpacks the decoded ArgValues into the call. handle_command finds the entry, decodes
 * each argument in table order and passes the validated vault on only to an entry that takes it.
 * handle_call adds the JSON reading and holds the answers of calls that saved.
 */
#include "commands/command_table.h"

#include "commands/call_json.h"
#include "commands/desktop_commands.h"
#include "commands/field_commands.h"
#include "commands/password_generator.h"
#include "commands/section_commands.h"
#include "commands/session_commands.h"
#include "commands/sidebar_commands.h"
#include "commands/window_commands.h"
#include "vault/records_json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <simdjson.h>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace keldrin {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

using ArgValue = std::variant<std::monostate, std::string_view, std::int64_t, bool>;
// The static_assert in command() keeps every entry within this; add_field already takes four.
constexpr std::size_t max_args = 4;

// A wanted argument that also carries the C++ type its value is handed over as.
template <typename T> struct Arg {
    std::string_view key;
    ArgType type;
};

// Text and borrowed text decode alike here; their ArgType shows only in command_specs and in the
// word an error expects.
constexpr Arg<std::string_view> text(std::string_view key) {
    return {key, ArgType::Text};
}
constexpr Arg<std::string_view> borrowed_text(std::string_view key) {
    return {key, ArgType::BorrowedText};
}
// Only a JSON value the parser read as int64 is accepted.
constexpr Arg<std::int64_t> integer(std::string_view key) {
    return {key, ArgType::Integer};
}
constexpr Arg<bool> boolean(std::string_view key) {
    return {key, ArgType::Boolean};
}

// What a command function may take before its arguments: the context, the calling page's window,
// or nothing.
struct Call {
    CommandContext& context;
    platform::Window& window;
};

// Which of them a command function takes, told by its first parameter.
enum class Lead { Nothing, Context, Window };

// A first parameter that is neither the context nor a window makes every parameter a page
// argument.
template <typename... P> struct Parameters {
    static constexpr Lead lead = Lead::Nothing;
    using Args = std::tuple<std::remove_cvref_t<P>...>;
};
// The lead parameter is left out of Args, so Args lists only the arguments decoded from the call.
// remove_cvref_t lets `const std::string_view&` match text() as well.
template <typename... P> struct Parameters<CommandContext&, P...> {
    static constexpr Lead lead = Lead::Context;
    using Args = std::tuple<std::remove_cvref_t<P>...>;
};
template <typename... P> struct Parameters<platform::Window&, P...> {
    static constexpr Lead lead = Lead::Window;
    using Args = std::tuple<std::remove_cvref_t<P>...>;
};

template <auto Function> struct Signature;
// The return and parameter types are deduced from the function pointer itself, so only plain
// functions fit.
template <typename R, typename... P, R (*Function)(P...)> struct Signature<Function> : Parameters<P...> {
    using Result = R;
};

// The answer is chosen by what the command returns: how it is made, and the JSON type it has.
template <typename R> struct Answering;
// There is no from(): run answers "null" itself for a void result.
template <> struct Answering<void> { static constexpr AnswerType type = AnswerType::Null; };
template <> struct Answering<bool> {
    static constexpr AnswerType type = AnswerType::Boolean;
    static Answer from(bool value) { return Answer::success(value ? "true" : "false"); }
};
template <> struct Answering<SecretString> {
    static constexpr AnswerType type = AnswerType::String;
    static Answer from(const SecretString& text) {
        SecretString json;
        // The text is written as a quoted, escaped JSON string.
        write_json_string(json, text);
        return Answer::success(std::move(json));
    }
};
template <typename Record> struct Answering<std::vector<Record>> {
    static constexpr AnswerType type = AnswerType::Array;
    static Answer from(const std::vector<Record>& records) {
        SecretString json;
        write_json(json, std::span{records});
        return Answer::success(std::move(json));
    }
};
template <> struct Answering<JsonArrayAnswer> {
    static constexpr AnswerType type = AnswerType::Array;
    // The command has already written the array, so its text is moved in as the answer.
    static Answer from(JsonArrayAnswer&& written) { return Answer::success(std::move(written.json)); }
};

// The window commands answer failure with their fixed texts.
template <> struct Answering<std::expected<void, std::string>> {
    static constexpr AnswerType type = AnswerType::Null;
    static Answer from(const std::expected<void, std::string>& outcome) {
        // A failure carries the window command's own text as the error.
        return outcome ? Answer::success("null") : Answer::failure(outcome.error());
    }
};

template <auto Function, typename... T> Answer run(const Call& call, std::span<const ArgValue> values) {
    using S = Signature<Function>;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        const auto invoke = [&] {
            if constexpr (S::lead == Lead::Context)
                return Function(call.context, std::get<T>(values[I])...);
            else if constexpr (S::lead == Lead::Window)
                return Function(call.window, std::get<T>(values[I])...);
            else
                return Function(std::get<T>(values[I])...);
        };
        if constexpr (std::is_void_v<typename S::Result>) {
            invoke();
            return Answer::success("null");
        } else {
            return Answering<typename S::Result>::from(invoke());
        }
    }
    (std::index_sequence_for<T...>{});
}

struct Command {
    std::string_view name;
    // A fixed array keeps the table constexpr; only the first arg_count slots are used.
    std::array<ArgSpec, max_args> args{};
    std::size_t arg_count = 0;
    Answer (*run)(const Call&, std::span<const ArgValue>);
    AnswerType answer;
    // Whether the command may use the vault that the call before it validated (see
    // CommandContext::validated_vault); for every other command it is dropped before the command runs.
    bool takes_validated_vault = false;

    std::span<const ArgSpec> arg_specs() const { return {args.data(), arg_count}; }

    // Returns a flagged copy, so an entry can opt in inside the constexpr table.
    constexpr Command taking_validated_vault() const {
        Command taking = *this;
        taking.takes_validated_vault = true;
        return taking;
    }
};

// One table entry, typed by the command function: the wanted arguments must name its parameters after the
// context or window, in order and with their types.
template <auto Function, typename... T> constexpr Command command(std::string_view name, Arg<T>... args) {
    // For example, rename_field's parameters after the context are int64 and string_view, so its
    // entry must want integer(...) then text(...).
    static_assert(std::is_same_v<typename Signature<Function>::Args, std::tuple<T...>>,
                  "the wanted arguments do not match the command function's parameters");
    static_assert(sizeof...(T) <= max_args);
    return Command{name,
                   {ArgSpec{args.key, args.type}...},
                   sizeof...(T),
                   &run<Function, T...>,
                   Answering<typename Signature<Function>::Result>::type};
}

// The one place that spells the command names.
constexpr Command commands[] = {
    command<&resize_window_for_login>("resize_window_for_login"),
    command<&resize_window_for_main>("resize_window_for_main"),
    command<&show_window>("show_window"),
    command<&hide_window>("hide_window"),
    command<&msg_box>("msg_box", text("text"), borrowed_text("level")),
    command<&open>("open", text("link")),
    command<&clipboard_copy>("clipboard_copy", text("text")),
    command<&remote_type_text>("remote_type_text", text("text")),
    command<&secure_password_generator>("secure_password_generator"),
    command<&validate_password>("validate_password", text("password")),
    command<&load_db>("load_db", text("key")).taking_validated_vault(),
    command<&save_db>("save_db"),
    command<&db_exists>("db_exists"),
    command<&logout>("logout"),
    command<&add_new_section>("add_new_section", text("sectionName")),
    command<&delete_section>("delete_section", integer("sectionId")),
    command<&rename_section>("rename_section", integer("sectionId"), text("newName")),
    command<&duplicate_section>("duplicate_section", integer("sectionId"), text("duplicationName")),
    command<&is_valid_section_name>("is_valid_section_name", borrowed_text("input"), boolean("bypassMinLen")),
    command<&get_sidebar_data_json>("get_sidebar_data", text("search")),
    command<&get_fields_json>("get_fields", integer("sectionId")),
    command<&add_field>("add_field", integer("sectionId"), text("fieldTitle"), text("fieldValue"),
                        text("fieldType")),
    command<&swap_order_ids>("swap_order_ids", integer("sectionId"), integer("fieldId1"),
                             integer("fieldId2")),
    command<&delete_field>("delete_field", integer("sectionId"), integer("fieldId")),
    command<&rename_field>("rename_field", integer("sectionId"), integer("fieldId"), text("newTitle")),
    command<&update_field_value>("update_field_value", integer("sectionId"), integer("fieldId"),
                                 text("newValue")),
};

// A pairwise compare, run only at compile time by the static_assert below.
constexpr bool names_are_unique(std::span<const Command> table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (table[i].name == table[j].name) return false;
    return true;
}
static_assert(names_are_unique(commands), "two commands of the table have the same name");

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
    // Reached only for a value outside the enumerators, which the switch does not cover.
    return "";
}

// For example: "invalid args `sectionId` for command `delete_section`: invalid type: ..., expected
// i64".
Answer argument_error(std::string_view command, std::string_view key, std::string_view detail) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(detail);
    return Answer::failure(text);
}

// Decodes one argument, or gives the detail of its argument error.
std::expected<ArgValue, std::string> decode(const element& value, ArgType type) {
    auto wrong_type = [&] {
        return std::unexpected("invalid type: " + describe_json_value(value, StringText::Quoted) +
                               ", expected " + std::string(expected_word(type)));
    };
    switch (type) {
    case ArgType::Text:
    case ArgType::BorrowedText:
        if (value.type() != element_type::STRING) return wrong_type();
        return ArgValue{value.get_string().value()};
    case ArgType::Integer:
        // UINT64 means above the int64 maximum. 9223372036854775808 answers "invalid value:
        // integer `9223372036854775808`, expected i64", while a float, including a widened huge
        // integer, gets the type error.
        if (value.type() == element_type::INT64) return ArgValue{value.get_int64().value()};
        if (value.type() == element_type::UINT64)
            return std::unexpected("invalid value: integer `" + std::to_string(value.get_uint64().value()) +
                                   "`, expected i64");
        return wrong_type();
    case ArgType::Boolean:
        if (value.type() != element_type::BOOL) return wrong_type();
        return ArgValue{value.get_bool().value()};
    }
    return wrong_type();
}

} // namespace

// The argument spans point into the static table, so they stay valid for the whole run.
std::vector<CommandSpec> command_specs() {
    std::vector<CommandSpec> specs;
    for (const Command& command : commands)
        specs.push_back({command.name, command.arg_specs(), command.answer});
    return specs;
}

Answer handle_command(CommandContext& context, platform::Window& window, std::string_view name,
                      const simdjson::dom::object& args) {
    // The vault that the call before validated is kept only for a command whose entry takes it, once
    // that command's arguments are read; otherwise it is dropped before anything runs.
    std::optional<VaultRead> validated = std::exchange(context.validated_vault, std::nullopt);
    const Command* command = nullptr;
    // Names are unique by the static_assert, so at most one entry matches and the loop need not
    // stop early.
    for (const auto& candidate : commands)
        if (candidate.name == name) command = &candidate;
    if (command == nullptr) return Answer::failure("command " + std::string(name) + " not found");

    std::array<ArgValue, max_args> values{};
    std::size_t index = 0;
    for (const ArgSpec& wanted : command->arg_specs()) {
        element value;
        // A missing key reads as "invalid args `key` for command `name`: command name missing
        // required key key".
        if (args.at_key(wanted.key).get(value) != simdjson::SUCCESS)
            return argument_error(name, wanted.key,
                                  "command " + std::string(name) + " missing required key " +
                                      std::string(wanted.key));
        auto decoded = decode(value, wanted.type);
        if (!decoded) return argument_error(name, wanted.key, decoded.error());
        values[index++] = *decoded;
    }
    // This is reached only once every argument has decoded; an argument error returns earlier, and
    // the local copy is dropped on that return.
    if (command->takes_validated_vault) context.validated_vault = std::move(validated);
    // The command runs without the local copy, even one that shows a box and lets other calls run.
    validated.reset();
    return command->run(Call{context, window}, std::span<const ArgValue>{values.data(), index});
}

namespace {

platform::CallResult handle_call_text(CommandContext& context, platform::Window& window,
                                      std::string_view call_json) {
    // The parsed parts point into `call`, which lives until handle_command has built its answer.
    CallJson call(call_json);
    auto parts = call.read();
    if (!parts) return std::unexpected(std::move(parts.error()));
    return handle_command(context, window, parts->name, parts->args);
}

} // namespace

void handle_call(CommandContext& context, platform::Window& window, std::string_view call_json,
                 platform::Responder respond) {
    // A message box inside the call may let further calls run, each with its own change to wait for.
    const auto outer_change = std::exchange(context.call_change, std::nullopt);
    auto answer = handle_call_text(context, window, call_json);
    // Puts back the outer call's change and keeps the one this call saved.
    const auto change = std::exchange(context.call_change, outer_change);
    if (!answer) {
        context.validated_vault.reset(); // a line that is no call ends the wait all the same
        respond(std::move(answer));
    } else if (change) {
        // respond runs once a write carrying this change has ended, not here.
        context.held_answers.hold(*change, std::move(respond), std::move(*answer));
    } else {
        respond(std::move(*answer));
    }
}

platform::CallResult handle_call_json(CommandContext& context, platform::Window& window,
                                      std::string_view call_json) {
    // For a call that saved, respond runs later, so the loop below drives the saves until it has.
    std::optional<platform::CallResult> result;
    handle_call(context, window, call_json,
                [&result](platform::CallResult answer) { result = std::move(answer); });
    // When wait_for_saves reports nothing left to wait for and no answer came, the error below is
    // returned.
    while (!result && wait_for_saves(context)) {
    }
    return result ? std::move(*result) : std::unexpected(std::string("the call was not answered"));
}

platform::CallHandler call_handler(CommandContext& context) {
    // The context is captured by reference, so it must outlive the handler.
    return [&context](std::string_view call_json, platform::Window& window, platform::Responder respond) {
        handle_call(context, window, call_json, std::move(respond));
    };
}

} // namespace keldrin
