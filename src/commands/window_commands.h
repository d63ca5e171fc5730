#pragma once

#include "commands/command_context.h"
#include "platform/window.h"

#include <expected>
#include <string>
#include <string_view>

namespace keldrin {

// Window commands: a failure carries only the command's fixed text.
std::expected<void, std::string> resize_window_for_login(platform::Window& window);
// The login size centred on a client area at `position` of `size` (where another window stood), as
// resize_window_for_login would centre it there; the window's own geometry is not read, since a
// hidden window's may not yet say what was last asked of it.
std::expected<void, std::string> place_window_for_login(platform::Window& window, platform::Point position,
                                                        platform::Size size);
std::expected<void, std::string> resize_window_for_main(platform::Window& window);
std::expected<void, std::string> show_window(platform::Window& window);
std::expected<void, std::string> hide_window(platform::Window& window);

// The message operation every command uses to tell the user of a failure: "error" and "warning"
// choose their icons, any other level the information icon. Returns once the box is dismissed, so
// callers must hold no lock.
void msg_box(CommandContext& context, std::string_view text, std::string_view level);

// Hands the link to the desktop's default handler.
void open(CommandContext& context, std::string_view link);

} // namespace keldrin
