#pragma once

#include "database/keldrin/secret_string.h"
#include "main/backend.h"
#include "platform/window.h"

#include <expected>
#include <string>
#include <string_view>

namespace simdjson::dom {
class object;
}

namespace keldrin {

// One command's answer: success with a JSON value, or failure with a JSON string. The text may hold
// field values, so it is wiped when released.
struct Answer {
    bool ok = true;
    SecretString json = "null";

    static Answer success(SecretString json) { return {true, std::move(json)}; }
    static Answer failure(std::string_view text);
};

// Matches the name against the command table, decodes the arguments in table order, runs the
// command and builds its answer. `window` is the window whose page sent the call.
Answer handle_command(Backend& backend, platform::Window& window, std::string_view name,
                      const simdjson::dom::object& args);

// Parses a whole call `{"cmd": name, "args": {...}}` (a missing `args` is an empty object) and
// handles it. The error is for text that is not such a call; the command never ran.
std::expected<Answer, std::string> handle_call_json(Backend& backend, platform::Window& window,
                                                    std::string_view call_json);

} // namespace keldrin
