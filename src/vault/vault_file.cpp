#include "vault/vault_file.h"

#include "common/crypto_library.h"
#include "common/utf8.h"
#include "vault/aes_gcm.h"
#include "vault/file_handle.h"
#include "vault/openssl_error.h"
#include "vault/records_json.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <simdjson.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace keldrin {
namespace {

namespace fs = std::filesystem;

using aes_gcm::nonce_size;
using aes_gcm::tag_size;

std::span<std::uint8_t> bytes_of(SecretString& image) {
    return {reinterpret_cast<std::uint8_t*>(image.data()), image.size()};
}

// The whole vault file for `vault`: nonce, ciphertext, tag.
std::expected<SecretString, std::string> sealed_image(const VaultKey& key, const Keldrin& vault) {
    SecretString image;
    image.append(nonce_size, '\0');
    // The writer reserves room for the whole document and a margin that the tag fits in, so the
    // file is built in one buffer: each regrowth would copy the plaintext and wipe the old buffer.
    write_json(image, vault);
    image.append(tag_size, '\0');

    const auto bytes = bytes_of(image);
    const auto nonce = bytes.first<nonce_size>();
    const auto text = bytes.subspan(nonce_size, bytes.size() - nonce_size - tag_size);
    const auto tag = bytes.last<tag_size>();
    const auto& ssl = crypto::functions();
    ssl.ERR_clear_error();
    if (ssl.RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        return std::unexpected("Encryption failed: " + openssl_error("no random bytes available"));
    if (auto sealed = aes_gcm::encrypt(key.bytes, nonce, {}, text, tag); !sealed)
        return std::unexpected("Encryption failed: " + sealed.error());
    return image;
}

// The reverse of sealed_image, in place: the plaintext inside `image` once the tag is verified.
std::expected<std::string_view, std::string> unseal(const VaultKey& key, SecretString& image) {
    if (image.size() < nonce_size + tag_size)
        return std::unexpected(std::string("Decryption failed: ciphertext shorter than its 16-byte tag"));
    const auto bytes = bytes_of(image);
    const auto text = bytes.subspan(nonce_size, bytes.size() - nonce_size - tag_size);
    if (auto opened =
            aes_gcm::decrypt(key.bytes, bytes.first<nonce_size>(), {}, text, bytes.last<tag_size>());
        !opened)
        return std::unexpected("Decryption failed: " + opened.error());
    return std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
}

// The whole file in one buffer that is wiped when released (it will hold the plaintext).
std::expected<SecretString, std::string> read_whole_file(int fd, const fs::path& path) {
    struct stat status {};
    std::size_t capacity = 4096;
    // One byte beyond the expected size lets the read that finds the end fit without regrowing, and the
    // JSON parser's padding fits after that.
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        capacity = static_cast<std::size_t>(status.st_size) + 1 + simdjson::SIMDJSON_PADDING;
    // The buffer grows without being zeroed first (a megabyte of stores for a large vault): every byte
    // kept is one that the reads below put there.
    const auto grow_to = [](SecretString& buffer, std::size_t size) {
        buffer.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    };
    SecretString image;
    grow_to(image, capacity);
    std::size_t filled = 0;
    for (;;) {
        if (filled == image.size()) grow_to(image, image.size() * 2);
        const ssize_t n = ::read(fd, image.data() + filled, image.size() - filled);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            if (filled < nonce_size)
                return std::unexpected(file_error("Failed to read nonce from file", path, os_error(error)));
            return std::unexpected(file_error("Failed to read data from file", path, os_error(error)));
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled < nonce_size)
        return std::unexpected(
            file_error("Failed to read nonce from file", path, "failed to fill whole buffer"));
    image.resize(filled);
    return image;
}

} // namespace

std::expected<fs::path, VaultPathError> vault_file_path(const fs::path& documents) {
    const fs::path folder = documents / vault_folder_name;
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) return folder / vault_file_name; // its mode is the user's
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // mkdir takes the umask off the mode, which could leave a folder nobody can write a vault into.
        if (::chmod(folder.c_str(), 0700) != 0)
            return std::unexpected(VaultPathError{VaultPathError::Kind::FolderNotCreated,
                                                  "Failed to create directory: " + os_error(errno)});
    } else if (const int error = errno; error != EEXIST) { // made meanwhile by someone else: there it is
        return std::unexpected(VaultPathError{VaultPathError::Kind::FolderNotCreated,
                                              "Failed to create directory: " + os_error(error)});
    }
    return folder / vault_file_name;
}

std::expected<void, std::string> ensure_vault_file(const fs::path& path, const VaultKey& key, FileIo& io) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return {};
    auto image = sealed_image(key, Keldrin{});
    if (!image) return std::unexpected(std::move(image.error()));
    return publish_file(path, *image, Publish::NoReplace, io);
}

std::expected<void, std::string> write_vault_file(const fs::path& path, const VaultKey& key,
                                                  const Keldrin& vault, FileIo& io) {
    remove_abandoned_files(path);
    if (auto ensured = ensure_vault_file(path, key, io); !ensured) return ensured;
    auto image = sealed_image(key, vault);
    if (!image) return std::unexpected(std::move(image.error()));
    return publish_file(path, *image, Publish::Replace, io);
}

std::expected<SecretString, std::string> seal_vault(const VaultKey& key, const Keldrin& vault) {
    return sealed_image(key, vault);
}

std::expected<void, std::string> write_sealed_vault(const fs::path& path, const VaultKey& key,
                                                    std::string_view image, FileIo& io) {
    remove_abandoned_files(path);
    if (auto ensured = ensure_vault_file(path, key, io); !ensured) return ensured;
    return publish_file(path, image, Publish::Replace, io);
}

std::expected<Keldrin, std::string> decode_vault_image(SecretString image, const VaultKey& key) {
    auto text = unseal(key, image);
    if (!text) return std::unexpected(std::move(text.error()));
    // The file's text is checked here, once, for the error of its own; the reader relies on it.
    if (!simdjson::validate_utf8(text->data(), text->size())) {
        const auto error = utf8::first_error(*text);
        return std::unexpected("Failed to convert bytes to UTF-8: " +
                               (error ? error->description : std::string("invalid utf-8")));
    }
    // The reader parses the plaintext where it lies; the padding it needs fits in the spare capacity.
    const std::size_t text_size = text->size();
    image.resize(image.size() + simdjson::SIMDJSON_PADDING);
    auto vault = read_vault_json(std::move(image), nonce_size, text_size);
    if (!vault)
        return std::unexpected("JSON deserialization failed: Deserialization failed: " + vault.error());
    return std::move(*vault);
}

namespace {

// The file's bytes, after creating the file if it is missing.
std::expected<SecretString, std::string> read_sealed(const fs::path& path, const VaultKey& key, FileIo& io) {
    remove_abandoned_files(path);
    if (auto ensured = ensure_vault_file(path, key, io); !ensured)
        return std::unexpected(std::move(ensured.error()));
    FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file) return std::unexpected(file_error("Failed to open file", path, os_error(errno)));
    return read_whole_file(file.get(), path);
}

} // namespace

std::expected<Keldrin, std::string> read_vault_file(const fs::path& path, const VaultKey& key, FileIo& io) {
    auto image = read_sealed(path, key, io);
    if (!image) return std::unexpected(std::move(image.error()));
    return decode_vault_image(std::move(*image), key);
}

std::expected<VaultRead, std::string> read_vault_file_kept(const fs::path& path, const VaultKey& key,
                                                           FileIo& io) {
    auto image = read_sealed(path, key, io);
    if (!image) return std::unexpected(std::move(image.error()));
    std::string file_bytes(image->view());
    auto vault = decode_vault_image(std::move(*image), key);
    if (!vault) return std::unexpected(std::move(vault.error()));
    return VaultRead{key, std::move(file_bytes), std::move(*vault)};
}

std::expected<Keldrin, std::string> read_vault_file(const fs::path& path, const VaultKey& key, FileIo& io,
                                                    VaultRead&& earlier) {
    auto image = read_sealed(path, key, io);
    if (!image) return std::unexpected(std::move(image.error()));
    if (key == earlier.key && image->view() == earlier.file_bytes) return std::move(earlier.vault);
    return decode_vault_image(std::move(*image), key);
}

} // namespace keldrin
