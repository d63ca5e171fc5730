#include "database/keldrin/session_commands.h"

#include "database/db_file/vault_file.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace keldrin {
namespace {

// The session's own error box: titled "Error", unlike msg_box.
void show_error_box(Backend& backend, std::string_view text) {
    backend.desktop.show_message("Error", text, platform::MessageIcon::Info);
}

} // namespace

void load_db(Backend& backend, std::string_view password) {
    const VaultKey key = key_from_password(password);
    auto path = vault_file_path(backend);
    // The file is read with no lock held; the locks are taken only to store what was read.
    auto vault =
        path ? read_vault_file(*path, key) : std::expected<Keldrin, std::string>(std::unexpect, path.error());
    if (!vault) {
        show_error_box(backend, "Unable to load database");
        return;
    }
    auto vault_slot = backend.session.lock_vault();
    auto key_slot = backend.session.lock_key();
    *vault_slot = std::move(*vault); // the vault held before is released, its values wiped
    *key_slot = key;
    key_slot.unlock();
    vault_slot.unlock();
}

bool db_exists(Backend& backend) {
    auto path = vault_file_path(backend);
    if (!path) return false;
    std::error_code error;
    const bool exists = std::filesystem::exists(*path, error);
    return exists && !error;
}

void save_db(Backend& backend) {
    backend.log.out("Saving DB into file - now");
    std::string_view message;
    std::optional<VaultPathError> path_error;
    {
        auto vault = backend.session.lock_vault();
        backend.log.out("After Mutex");
        auto key = backend.session.lock_key();
        if (!vault->has_value() || !key->has_value()) {
            message = "No database found";
        } else if (auto path = resolve_vault_file_path(backend); !path) {
            // What the user is told about the folder waits until the locks are released.
            path_error = std::move(path.error());
            message = "Unable to save database";
        } else if (!write_vault_file(*path, **key, **vault)) {
            message = "Unable to save database";
        }
        key.unlock();
        vault.unlock();
    }
    if (path_error) report_vault_path_error(backend, *path_error);
    if (!message.empty()) show_error_box(backend, message);
}

} // namespace keldrin
