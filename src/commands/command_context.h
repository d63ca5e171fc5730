#pragma once

#include "common/debug_log.h"
#include "platform/desktop.h"
#include "vault/durable_replace.h"
#include "vault/session.h"

#include <string_view>

namespace keldrin {

// The title of every box that msg_box shows, and of the errors the commands report.
inline constexpr std::string_view message_box_title = "Keldrin - PasswordManager";

// What every command works with: the desktop services, the debug streams, the vault session and
// the I/O through which the vault file is replaced.
struct CommandContext {
    platform::Desktop& desktop;
    DebugLog log;
    Session session;
    FileIo* file_io = &system_file_io();

    // Tells the user of a failure in a box like msg_box's with the error icon. Returns once the box
    // is dismissed, so callers must hold no lock.
    void report_error(std::string_view text) {
        desktop.show_message(message_box_title, text, platform::MessageIcon::Error);
    }
};

} // namespace keldrin
