#pragma once

#include "commands/command_context.h"
#include "platform/call_channel.h"
#include "platform/window.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace simdjson::dom {
class object;
}

namespace keldrin {

using platform::Answer;

// The type of an argument: what its JSON value must be, and how it is handed to the command.
enum class ArgType { Text, BorrowedText, Integer, Boolean };

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

// The JSON type of a command's success answer.
enum class AnswerType { Null, Boolean, String, Array };

// A command of the table with the arguments it reads, in the order it reads them, and its answer.
struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;
    AnswerType answer;
};

// Every command of the table, in table order: what the page may call and what it must send.
std::vector<CommandSpec> command_specs();

// Matches the name against the command table, decodes the arguments in table order, runs the
// command and builds its answer. `window` is the window whose page sent the call.
Answer handle_command(CommandContext& context, platform::Window& window, std::string_view name,
                      const simdjson::dom::object& args);

// Parses a whole call `{"cmd": name, "args": {...}}` (a missing `args` is an empty object), handles
// it and answers through `respond`: at once, or, for a call that saved, once a write carrying its
// change has ended (deliver_saves gives it). The error is for text that is not such a call; the
// command never ran.
void handle_call(CommandContext& context, platform::Window& window, std::string_view call_json,
                 platform::Responder respond);

// handle_call, waiting on this thread for the answer: one call at a time.
platform::CallResult handle_call_json(CommandContext& context, platform::Window& window,
                                      std::string_view call_json);

// The call handler that a shell hands the page's calls to.
platform::CallHandler call_handler(CommandContext& context);

} // namespace keldrin
