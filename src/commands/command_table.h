#pragma once

#include "commands/command_context.h"
#include "platform/call_channel.h"
#include "platform/window.h"

#include <expected>
#include <string>
#include <string_view>

namespace simdjson::dom {
class object;
}

namespace keldrin {

using platform::Answer;

// Matches the name against the command table, decodes the arguments in table order, runs the
// command and builds its answer. `window` is the window whose page sent the call.
Answer handle_command(CommandContext& context, platform::Window& window, std::string_view name,
                      const simdjson::dom::object& args);

// Parses a whole call `{"cmd": name, "args": {...}}` (a missing `args` is an empty object) and
// handles it. The error is for text that is not such a call; the command never ran.
std::expected<Answer, std::string> handle_call_json(CommandContext& context, platform::Window& window,
                                                    std::string_view call_json);

// The call handler that a shell or a runner hands the page's calls to.
platform::CallHandler call_handler(CommandContext& context);

} // namespace keldrin
