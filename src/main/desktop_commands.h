#pragma once

#include "main/backend.h"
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

void clipboard_copy(Backend& backend, std::string_view text);
void remote_type_text(Backend& backend, std::string_view text);

} // namespace keldrin
