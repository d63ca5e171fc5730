#include "commands/session_commands.h"

#include "vault/vault_file.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace keldrin {
namespace {

// The session's own error box: titled "Error", unlike msg_box.
void show_error_box(CommandContext& context, std::string_view text) {
    context.desktop.show_message("Error", text, platform::MessageIcon::Info);
}

// The vault file's path in the desktop's Documents folder, telling the user nothing yet: a caller
// may hold a session lock meanwhile.
std::expected<std::filesystem::path, VaultPathError> resolve_vault_path(CommandContext& context) {
    auto documents = context.desktop.documents_folder();
    if (!documents)
        return std::unexpected(VaultPathError{VaultPathError::Kind::NoDocumentsFolder,
                                              "Documents folder not found: " + documents.error()});
    return vault_file_path(*documents);
}

// What the user is told when the vault folder could not be made; with no lock held.
void report_vault_path_error(CommandContext& context, const VaultPathError& error) {
    if (error.kind != VaultPathError::Kind::FolderNotCreated) return;
    context.log.err(error.text);
    context.report_error("Unable to create \"Keldrin\" folder");
}

// The path, after telling the user why there is none.
std::expected<std::filesystem::path, std::string> vault_path(CommandContext& context) {
    auto path = resolve_vault_path(context);
    if (path) return std::move(*path);
    report_vault_path_error(context, path.error());
    return std::unexpected(std::move(path.error().text));
}

VaultWriter& writer(CommandContext& context) {
    if (!context.writer)
        context.writer = std::make_unique<VaultWriter>(context.session, VaultWriter::Runs::OnCallersThread);
    return *context.writer;
}

} // namespace

bool validate_password(CommandContext& context, std::string_view password) {
    context.validated_vault.reset();
    const VaultKey key = key_from_password(password);
    auto path = vault_path(context);
    if (!path) return false;
    // A missing vault file is created here under this key: the first password sets the vault's password.
    auto read = read_vault_file_kept(*path, key, *context.file_io);
    if (!read) return false;
    context.validated_vault = std::move(*read);
    return true;
}

void load_db(CommandContext& context, std::string_view password) {
    std::optional<VaultRead> validated = std::exchange(context.validated_vault, std::nullopt);
    const VaultKey key = key_from_password(password);
    auto path = vault_path(context);
    // The file must hold every change made before: the vault read replaces the one in memory. Only
    // a write begun before a logout can still be under way here.
    if (context.writer) context.writer->wait_until_idle();
    // The file is read with no lock held; the locks are taken only to store what was read. Bytes that
    // validate_password has just opened under this key are not decrypted and parsed again.
    auto vault = !path       ? std::expected<Keldrin, std::string>(std::unexpect, path.error())
                 : validated ? read_vault_file(*path, key, *context.file_io, std::move(*validated))
                             : read_vault_file(*path, key, *context.file_io);
    validated.reset();
    if (!vault) {
        show_error_box(context, "Unable to load database");
        return;
    }
    auto vault_slot = context.session.lock_vault();
    auto key_slot = context.session.lock_key();
    if (context.writer) context.writer->seal_waiting(*vault_slot, *key_slot);
    *vault_slot = std::move(*vault); // the vault held before is released, its values wiped
    *key_slot = key;
    key_slot.unlock();
    vault_slot.unlock();
    if (context.after_unlock) context.after_unlock();
}

bool db_exists(CommandContext& context) {
    auto path = vault_path(context);
    if (!path) return false;
    std::error_code error;
    const bool exists = std::filesystem::exists(*path, error);
    return exists && !error;
}

void logout(CommandContext& context) {
    auto vault = context.session.lock_vault();
    auto key = context.session.lock_key();
    // Changes that no write has sealed yet are sealed now, for the write that will carry them.
    if (context.writer) context.writer->seal_waiting(*vault, *key);
    vault->reset(); // its values are wiped as they are released
    key->reset();
    key.unlock();
    vault.unlock();
    // A value selected in the page could still be pasted with a middle click.
    context.desktop.clear_primary_selection();
    if (context.after_logout) context.after_logout();
}

void save_db(CommandContext& context) {
    context.log.out("Saving DB into file - now");
    std::string_view message;
    std::optional<VaultPathError> path_error;
    std::optional<std::filesystem::path> path;
    {
        auto vault = context.session.lock_vault();
        context.log.out("After Mutex");
        auto key = context.session.lock_key();
        if (!vault->has_value() || !key->has_value()) {
            message = "No database found";
        } else if (auto resolved = resolve_vault_path(context); !resolved) {
            // What the user is told about the folder waits until the locks are released.
            path_error = std::move(resolved.error());
            message = "Unable to save database";
        } else {
            path = std::move(*resolved);
        }
        key.unlock();
        vault.unlock();
    }
    if (path) {
        // The writer seals the vault under the locks itself, as it stands when its write begins.
        const std::uint64_t change = writer(context).changed(std::move(*path), *context.file_io);
        context.call_change = std::max(context.call_change.value_or(0), change);
        deliver_saves(context);
        return;
    }
    if (path_error) report_vault_path_error(context, *path_error);
    if (!message.empty()) show_error_box(context, message);
}

void save_on_own_thread(CommandContext& context, std::function<void()> ended) {
    context.writer =
        std::make_unique<VaultWriter>(context.session, VaultWriter::Runs::OnOwnThread, std::move(ended));
}

void deliver_saves(CommandContext& context) {
    if (!context.writer) return;
    auto& answers = context.held_answers;
    answers.pause();
    for (const auto& outcome : context.writer->take_outcomes()) {
        answers.settle(outcome.carried);
        if (!outcome.saved) show_error_box(context, "Unable to save database");
    }
    answers.resume();
}

bool wait_for_saves(CommandContext& context) {
    if (!context.writer || context.held_answers.empty()) return false;
    context.writer->wait_for_outcome();
    deliver_saves(context);
    return true;
}

} // namespace keldrin
