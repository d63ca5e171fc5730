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
// write_vault_file in two steps, so that the vault need be held only while it is sealed: the file's
// whole image for `vault` under `key` (a fresh nonce each time), then the write of that image.
[[nodiscard]] std::expected<SecretString, std::string> seal_vault(const VaultKey& key, const Keldrin& vault);
[[nodiscard]] std::expected<void, std::string> write_sealed_vault(const std::filesystem::path& path,
                                                                  const VaultKey& key, std::string_view image,
                                                                  FileIo& io);
// Creates the file if missing, then reads, decrypts and parses it.
[[nodiscard]] std::expected<Keldrin, std::string> read_vault_file(const std::filesystem::path& path,
                                                                  const VaultKey& key, FileIo& io);
// What read_vault_file does with the file's bytes once read: checks the tag, decrypts in place, checks
// the UTF-8 and parses, with the same error texts. `image` is the whole file; its spare capacity
// should hold simdjson's padding after the bytes, or it is copied once to make room.
[[nodiscard]] std::expected<Keldrin, std::string> decode_vault_image(SecretString image, const VaultKey& key);

// A vault as read from its file, with the file's bytes as they were read (sealed, so not secret) and
// the key that opened them.
struct VaultRead {
    VaultKey key;
    std::string file_bytes;
    Keldrin vault;
};

// read_vault_file, keeping what was read.
[[nodiscard]] std::expected<VaultRead, std::string> read_vault_file_kept(const std::filesystem::path& path,
                                                                         const VaultKey& key, FileIo& io);

// read_vault_file, except that a file that still holds exactly the bytes of `earlier`, read under the
// same key, is not decrypted and parsed again: the same bytes under the same key are the same vault, so
// `earlier`'s is taken over. The file is created, opened and read all the same, with the same errors.
[[nodiscard]] std::expected<Keldrin, std::string>
read_vault_file(const std::filesystem::path& path, const VaultKey& key, FileIo& io, VaultRead&& earlier);

} // namespace keldrin
