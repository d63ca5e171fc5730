// The front end spells every command name and argument key again, in the `Commands` type of
// frontend/src/lib/commands.ts. This holds the two lists together: a name or a key changed on one
// side only, a command on one side only, or an argument or answer whose type differs fails here.
#include "commands/command_table.h"
#include "support/process.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <vector>

namespace keldrin {
namespace {

// Accepted from any caller, but never sent by the page.
constexpr std::string_view commands_the_page_never_sends[] = {"save_db", "hide_window"};

// An argument's type as the front end's TypeScript names it.
std::string_view front_end_type(ArgType type) {
    switch (type) {
    case ArgType::Text:
    case ArgType::BorrowedText:
        return "string";
    case ArgType::Integer:
        return "number";
    case ArgType::Boolean:
        return "boolean";
    }
    return "?";
}

// An answer's type as the front end's TypeScript names it.
std::string_view front_end_type(AnswerType type) {
    switch (type) {
    case AnswerType::Null:
        return "null";
    case AnswerType::Boolean:
        return "boolean";
    case AnswerType::String:
        return "string";
    case AnswerType::Array:
        return "array";
    }
    return "?";
}

struct FrontEndCommand {
    std::map<std::string, std::string> arg_types;
    std::string answer_type; // "unknown" takes any answer
};

// Each command that the front end declares, with its argument keys and their types and the type of
// its answer, as the TypeScript type checker reads them from the source.
std::map<std::string, FrontEndCommand> front_end_commands() {
    const std::filesystem::path source = KELDRIN_SOURCE_DIR;
    const auto node = testing::run_process(
        KELDRIN_NODE,
        {(source / "tests/commands/frontend_commands.mjs").string(), (source / "frontend").string()}, "");
    EXPECT_EQ(node.exit_status, 0) << "node (" << KELDRIN_NODE
                                   << ") could not read the front end's commands:\n"
                                   << node.err;
    std::map<std::string, FrontEndCommand> commands;
    simdjson::dom::parser parser;
    simdjson::dom::object declared;
    if (parser.parse(simdjson::padded_string(node.out)).get_object().get(declared)) {
        ADD_FAILURE() << "not a JSON object: " << node.out;
        return commands;
    }
    for (const auto [name, command] : declared) {
        FrontEndCommand& read = commands[std::string(name)];
        for (const auto [key, type] : command["args"].get_object())
            read.arg_types[std::string(key)] = std::string(type.get_string().value());
        read.answer_type = std::string(command["result"].get_string().value());
    }
    return commands;
}

TEST(FrontEndCommands, AreTheTablesCommandsWithTheSameArgumentsAndAnswers) {
    auto front_end = front_end_commands();
    ASSERT_FALSE(front_end.empty());
    std::vector<std::string> differences;
    const auto differ = [&](std::string_view command, const std::string& text) {
        differences.push_back(std::string(command) + ": " + text);
    };
    for (const CommandSpec& command : command_specs()) {
        const bool never_sent = std::ranges::find(commands_the_page_never_sends, command.name) !=
                                std::end(commands_the_page_never_sends);
        const auto found = front_end.find(std::string(command.name));
        if (found == front_end.end()) {
            if (!never_sent) differ(command.name, "in the backend's table, not in the front end's");
            continue;
        }
        if (never_sent)
            differ(command.name, "in the front end's commands, though listed as never sent by the page");
        const std::string_view answer = front_end_type(command.answer);
        if (found->second.answer_type != "unknown" && found->second.answer_type != answer)
            differ(command.name, "the front end expects " + found->second.answer_type +
                                     ", the backend answers " + std::string(answer));
        auto& sent = found->second.arg_types;
        for (const ArgSpec& arg : command.args) {
            const std::string key(arg.key);
            const auto sent_arg = sent.find(key);
            if (sent_arg == sent.end()) {
                differ(command.name, "the backend reads `" + key + "`, which the front end does not send");
                continue;
            }
            if (sent_arg->second != front_end_type(arg.type))
                differ(command.name, "`" + key + "` is " + sent_arg->second + " in the front end, " +
                                         std::string(front_end_type(arg.type)) + " in the backend");
            sent.erase(sent_arg);
        }
        for (const auto& [key, type] : sent)
            differ(command.name, "the front end sends `" + key + "`, which the backend does not read");
        front_end.erase(found);
    }
    for (const auto& [name, args] : front_end)
        differ(name, "in the front end's commands, not in the backend's table");

    std::string text;
    for (const auto& difference : differences)
        text += "\n  " + difference;
    EXPECT_TRUE(differences.empty()) << "The front end's commands (frontend/src/lib/commands.ts) and the "
                                        "backend's table (src/commands/command_table.cpp) differ:"
                                     << text;
}

} // namespace
} // namespace keldrin
