#include "database/db_file/vault_file.h"
#include "database/keldrin/session_commands.h"

namespace keldrin {

bool validate_password(Backend& backend, std::string_view password) {
    const VaultKey key = key_from_password(password);
    auto path = vault_file_path(backend);
    // A missing vault file is created here under this key: the first password sets the vault's password.
    return path && read_vault_file(*path, key).has_value();
}

void logout(Backend& backend) {
    auto vault = backend.session.lock_vault();
    auto key = backend.session.lock_key();
    vault->reset(); // its values are wiped as they are released
    key->reset();
    key.unlock();
    vault.unlock();
}

} // namespace keldrin
