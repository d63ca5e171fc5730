#pragma once

#include "commands/held_answers.h"
#include "common/debug_log.h"
#include "platform/desktop.h"
#include "vault/durable_replace.h"
#include "vault/session.h"
#include "vault/vault_file.h"
#include "vault/vault_writer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace keldrin {

// The title of every box that msg_box shows, and of the errors the commands report.
inline constexpr std::string_view message_box_title = "Keldrin - PasswordManager";

// An answer that its command has written as a JSON array itself: the listing commands write theirs
// straight from the vault under its lock, instead of copying the records out to be written afterwards.
struct JsonArrayAnswer {
    SecretString json;
};

// What every command works with: the desktop services, the debug streams, the vault session, the
// I/O through which the vault file is replaced and the writer that replaces it.
struct CommandContext {
    platform::Desktop& desktop;
    DebugLog log;
    Session session;
    FileIo* file_io = &system_file_io();
    // What validate_password read, kept for a load_db right after it with the same password, so that
    // an unlock reads the file twice but decrypts and parses it once. It lasts one call: the next
    // call drops it before it runs unless its table entry takes it (load_db's does), for the vault in
    // it is secret.
    std::optional<VaultRead> validated_vault{};
    // Writes the vault file after each change (save_db). Made at the first save to write on the
    // caller's thread, unless save_on_own_thread has given it a thread of its own.
    std::unique_ptr<VaultWriter> writer{};
    // The answers of the calls that saved, waiting for the writes that carry their changes.
    HeldAnswers held_answers{};
    // The number of the latest change saved by the call being handled, if it saved.
    std::optional<std::uint64_t> call_change{};
    // Called once load_db has opened the vault.
    std::function<void()> after_unlock{};
    // Called once logout has emptied the session (the app begins anew from here).
    std::function<void()> after_logout{};

    // Tells the user of a failure in a box like msg_box's with the error icon. Returns once the box
    // is dismissed, so callers must hold no lock.
    void report_error(std::string_view text) {
        desktop.show_message(message_box_title, text, platform::MessageIcon::Error);
    }
};

} // namespace keldrin
