#pragma once

#include "commands/command_context.h"
#include "platform/desktop.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace keldrin {

// The key events that type `text`: a press and a release per code point, a line feed as Return
// and a tab as Tab. A text holding NUL is refused before anything is sent.
[[nodiscard]] std::expected<std::vector<platform::KeyEvent>, std::string>
key_events_for_text(std::string_view text);

void clipboard_copy(CommandContext& context, std::string_view text);
void remote_type_text(CommandContext& context, std::string_view text);

} // namespace keldrin
