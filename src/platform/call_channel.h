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

// What a call gets back: the command's answer, or why the text is not a call at all.
using CallResult = std::expected<Answer, std::string>;

// Answers one call, once, on the thread that delivers the calls: before the handler returns, or
// later (a call that saves is answered once its change is on disk). Dropped unanswered, it tells
// the caller nothing.
using Responder = std::move_only_function<void(CallResult)>;

// What carries the page's calls to the commands: the JSON text of {cmd, args}, the window whose page
// sent it, and the means of answering it.
using CallHandler = std::function<void(std::string_view call_json, Window& window, Responder respond)>;

} // namespace keldrin::platform
