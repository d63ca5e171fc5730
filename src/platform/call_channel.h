#pragma once

#include "common/json_text.h"
#include "common/secret_string.h"
#include "platform/window.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace keldrin::platform {

// One command's answer: success with a JSON value, or failure with a JSON string. The text may hold
// field values, so it is wiped when released.
struct Answer {
    bool ok = true;
    SecretString json = "null";

    static Answer success(SecretString json) { return {true, std::move(json)}; }
    static Answer failure(std::string_view text) {
        Answer answer{false, {}};
        write_json_string(answer.json, text);
        return answer;
    }
};

// What carries the page's calls to the commands: the JSON text of {cmd, args} and the window whose
// page sent it go in; the command's answer comes out, or why the text is not a call at all.
using CallHandler =
    std::function<std::expected<Answer, std::string>(std::string_view call_json, Window& window)>;

} // namespace keldrin::platform
