#pragma once

#include "common/secret_string.h"
#include "vault/durable_replace.h"
#include "vault/records.h"
#include "vault/vault_key.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace keldrin {

inline constexpr std::string_view vault_folder_name = "Keldrin";
inline constexpr std::string_view vault_file_name = "keldrin.crypt.bin";

// Why no vault path could be given.
struct VaultPathError {
    enum class Kind { NoDocumentsFolder, FolderNotCreated };
    Kind kind;
    std::string text;
};

// <documents>/Keldrin/keldrin.crypt.bin, creating the Keldrin folder when missing (mode 0700 whatever
// the umask; a folder that exists keeps its mode); only that folder, never the Documents folder or
// its parents. Tells nobody anything: the caller reports
// the error.
[[nodiscard]] std::expected<std::filesystem::path, VaultPathError>
vault_file_path(const std::filesystem::path& documents);

// The vault file is a 12-byte nonce, the AES-256-GCM ciphertext of the vault's compact JSON and
// the 16-byte tag. Every write seals under a fresh random nonce and replaces the file durably
// (publish_file: through a symbolic link, its target is replaced). Every read and write first removes
// the new files that writers killed part-way left beside it.

// Creates the file holding the empty vault under `key` unless a file is there already.
[[nodiscard]] std::expected<void, std::string> ensure_vault_file(const std::filesystem::path& path,
                                                                 const VaultKey& key, FileIo& io);
// Creates the file if missing, then replaces it with `vault` sealed under `key`.
[[nodiscard]] std::expected<void, std::string>
write_vault_file(const std::filesystem::path& path, const VaultKey& key, const Keldrin& vault, FileIo& io);
// Creates the file if missing, then reads, decrypts and parses it.
[[nodiscard]] std::expected<Keldrin, std::string> read_vault_file(const std::filesystem::path& path,
                                                                  const VaultKey& key, FileIo& io);
// What read_vault_file does with the file's bytes once read: checks the tag, decrypts in place, checks
// the UTF-8 and parses, with the same error texts. `image` is the whole file; its spare capacity
// should hold simdjson's padding after the bytes, or it is copied once to make room.
[[nodiscard]] std::expected<Keldrin, std::string> decode_vault_image(SecretString image, const VaultKey& key);

} // namespace keldrin
