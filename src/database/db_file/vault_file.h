#pragma once

#include "database/keldrin/records.h"
#include "database/keldrin/session.h"
#include "main/backend.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace keldrin {

inline constexpr std::string_view vault_folder_name = "Keldrin";
inline constexpr std::string_view vault_file_name = "keldrin.crypt.bin";

// SHA-256 of the password's UTF-8 bytes exactly as given.
[[nodiscard]] VaultKey key_from_password(std::string_view password);

// Documents/Keldrin/keldrin.crypt.bin, creating the Keldrin folder (mode 0700) when missing. When
// the folder cannot be created the user is told, and the error comes back so that the caller fails
// as for an unreadable or unwritable vault.
[[nodiscard]] std::expected<std::filesystem::path, std::string> vault_file_path(Backend& backend);

// Why no vault path could be given.
struct VaultPathError {
    enum class Kind { NoDocumentsFolder, FolderNotCreated };
    Kind kind;
    std::string text;
};

// vault_file_path in two steps, for a caller that holds a session lock while it resolves the path
// and must not show a box meanwhile: resolve_vault_file_path tells the user nothing, and
// report_vault_path_error says what vault_file_path would have said, once the locks are released.
[[nodiscard]] std::expected<std::filesystem::path, VaultPathError> resolve_vault_file_path(Backend& backend);
void report_vault_path_error(Backend& backend, const VaultPathError& error);

[[nodiscard]] std::expected<void, std::string> ensure_vault_file(const std::filesystem::path& path,
                                                                 const VaultKey& key);
[[nodiscard]] std::expected<void, std::string> write_vault_file(const std::filesystem::path& path,
                                                                const VaultKey& key, const Keldrin& vault);
[[nodiscard]] std::expected<Keldrin, std::string> read_vault_file(const std::filesystem::path& path,
                                                                  const VaultKey& key);

} // namespace keldrin
