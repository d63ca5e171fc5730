#include "database/db_file/vault_file.h"

#include "database/db_file/vault_io.h"
#include "database/keldrin/records_json.h"
#include "main/window_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <simdjson.h>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace keldrin {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
// GCM's limit for one message under one nonce.
constexpr std::uint64_t max_plaintext_size = (std::uint64_t{1} << 36) - 32;

// ---- errors -------------------------------------------------------------------------------------

std::string os_error(int error) {
    return std::error_code(error, std::generic_category()).message() + " (os error " + std::to_string(error) +
           ")";
}

std::string file_error(std::string_view prefix, const fs::path& path, std::string_view detail) {
    std::string text(prefix);
    text.append(path.native()).append("': ").append(detail);
    return text;
}

std::string open_error(const fs::path& path, int error) {
    return file_error("Failed to open file '", path, os_error(error));
}

std::string write_error(const fs::path& path, int error) {
    return file_error("Failed to write to file '", path, os_error(error));
}

// The first queued OpenSSL error, or `fallback` when the library queued none (a tag that does not
// match is reported by the return value alone).
std::string cipher_error(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Rust-like description of the first byte that breaks UTF-8.
std::string utf8_error_description(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        const std::string at = " from index " + std::to_string(i);
        if (length == 0) return "invalid utf-8 sequence of 1 bytes" + at;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= n) return "incomplete utf-8 byte sequence" + at;
            const unsigned b = s[i + k];
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
                return "invalid utf-8 sequence of " + std::to_string(k) + " bytes" + at;
        }
        i += length;
    }
    return "invalid utf-8";
}

// ---- owners -------------------------------------------------------------------------------------

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); } // also wipes the key schedule
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

class FileHandle {
public:
    explicit FileHandle(int fd) noexcept : m_fd(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (m_fd >= 0) ::close(m_fd);
    }

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    // After writing, the result of close matters: some file systems report write errors only there.
    int close() noexcept { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

// A temporary file that is removed again unless it was moved into place.
class TempFile {
public:
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }

    const char* c_str() const noexcept { return m_path.c_str(); }
    void keep() noexcept { m_path.clear(); }

private:
    std::string m_path;
};

// ---- cipher -------------------------------------------------------------------------------------

std::span<unsigned char> bytes_of(SecretString& image) {
    return {reinterpret_cast<unsigned char*>(image.data()), image.size()};
}

bool crypt_in_place(EVP_CIPHER_CTX* ctx, unsigned char* data, std::size_t size, bool encrypt) {
    constexpr std::size_t chunk = std::size_t{1} << 30; // the EVP calls take an int length
    while (size > 0) {
        const int n = static_cast<int>(std::min(size, chunk));
        int done = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, data, &done, data, n)
                               : EVP_DecryptUpdate(ctx, data, &done, data, n);
        if (ok != 1 || done != n) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// `image` is nonce space, plaintext, tag space. Encrypts the plaintext in place under a fresh nonce
// and fills in the nonce and the tag, which makes `image` the whole vault file.
std::expected<void, std::string> seal(const VaultKey& key, std::span<unsigned char> image) {
    ERR_clear_error();
    unsigned char* nonce = image.data();
    unsigned char* text = nonce + nonce_size;
    const std::size_t text_size = image.size() - nonce_size - tag_size;
    unsigned char* tag = text + text_size;
    if (text_size > max_plaintext_size)
        return std::unexpected(std::string("Encryption failed: plaintext too long"));
    if (RAND_bytes(nonce, nonce_size) != 1)
        return std::unexpected("Encryption failed: " + cipher_error("no random bytes available"));

    CipherCtx ctx{EVP_CIPHER_CTX_new()};
    int final_size = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
        !crypt_in_place(ctx.get(), text, text_size, true) ||
        EVP_EncryptFinal_ex(ctx.get(), text + text_size, &final_size) != 1 || final_size != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), tag) != 1)
        return std::unexpected("Encryption failed: " + cipher_error("cipher failure"));
    return {};
}

// The reverse of seal, in place: gives the plaintext inside `image` once the tag has been verified.
// On failure the part of `image` that held unverified plaintext is wiped.
std::expected<std::string_view, std::string> unseal(const VaultKey& key, std::span<unsigned char> image) {
    if (image.size() < nonce_size + tag_size)
        return std::unexpected(std::string("Decryption failed: ciphertext shorter than its 16-byte tag"));
    ERR_clear_error();
    const unsigned char* nonce = image.data();
    unsigned char* text = image.data() + nonce_size;
    const std::size_t text_size = image.size() - nonce_size - tag_size;
    std::array<unsigned char, tag_size> tag{};
    std::copy_n(text + text_size, tag_size, tag.begin());

    CipherCtx ctx{EVP_CIPHER_CTX_new()};
    int final_size = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag.data()) != 1 ||
        !crypt_in_place(ctx.get(), text, text_size, false) ||
        EVP_DecryptFinal_ex(ctx.get(), text + text_size, &final_size) != 1) {
        wipe_bytes(text, text_size);
        return std::unexpected("Decryption failed: " + cipher_error("authentication tag mismatch"));
    }
    return std::string_view(reinterpret_cast<const char*>(text), text_size);
}

// The whole vault file for `vault`: nonce, ciphertext, tag.
std::expected<SecretString, std::string> sealed_image(const VaultKey& key, const Keldrin& vault) {
    SecretString image;
    image.append(nonce_size, '\0');
    // The writer reserves room for the whole document and a margin that the tag fits in, so the
    // file is built in one buffer: each regrowth would copy the plaintext and wipe the old buffer.
    write_json(image, vault);
    image.append(tag_size, '\0');
    if (auto sealed = seal(key, bytes_of(image)); !sealed) return std::unexpected(std::move(sealed.error()));
    return image;
}

// ---- files --------------------------------------------------------------------------------------

int write_all(VaultIo& io, int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = io.write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Makes a rename in `folder` durable. File systems that cannot sync a folder have nothing to do.
int sync_folder(VaultIo& io, const fs::path& folder) {
    FileHandle dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!dir) return errno;
    if (io.fsync(dir.get()) != 0) {
        const int error = errno;
        if (error != EINVAL && error != ENOTSUP) return error;
    }
    return 0;
}

enum class Publish { Replace, NoReplace };

// Writes `image` to a new file beside `path` (mode 0600), syncs it and moves it into place, so that
// `path` holds either what it held before or all of `image`, whatever fails or crashes on the way.
// NoReplace leaves an existing file at `path` alone and fails instead.
std::expected<void, std::string> publish_file(const fs::path& path, std::string_view image, Publish mode) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temp_path = (folder / ("." + path.filename().string() + ".XXXXXX")).native();
    FileHandle file{::mkostemp(temp_path.data(), O_CLOEXEC)}; // O_EXCL, mode 0600
    if (!file) return std::unexpected(open_error(path, errno));
    TempFile temp{std::move(temp_path)};

    VaultIo& io = vault_io();
    if (const int error = write_all(io, file.get(), image); error != 0)
        return std::unexpected(write_error(path, error));
    if (io.fsync(file.get()) != 0) return std::unexpected(write_error(path, errno));
    if (file.close() != 0) return std::unexpected(write_error(path, errno));

    if (mode == Publish::Replace) {
        if (io.rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(write_error(path, errno));
    } else {
        // Creating the vault file: one that appeared meanwhile is kept, and the creation fails.
        if (io.rename_no_replace(temp.c_str(), path.c_str()) != 0)
            return std::unexpected(open_error(path, errno));
    }
    temp.keep();
    if (const int error = sync_folder(io, folder); error != 0)
        return std::unexpected(write_error(path, error));
    return {};
}

// The whole file in one buffer that is wiped when released (it will hold the plaintext).
std::expected<SecretString, std::string> read_whole_file(int fd, const fs::path& path) {
    struct stat status {};
    std::size_t capacity = 4096;
    // One byte beyond the expected size lets the read that finds the end fit without regrowing, and the
    // JSON parser's padding fits after that.
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        capacity = static_cast<std::size_t>(status.st_size) + 1 + simdjson::SIMDJSON_PADDING;
    SecretString image(capacity, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == image.size()) image.resize(image.size() * 2);
        const ssize_t n = ::read(fd, image.data() + filled, image.size() - filled);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            if (filled < nonce_size)
                return std::unexpected(file_error("Failed to read nonce from file '", path, os_error(error)));
            return std::unexpected(file_error("Failed to read data from file '", path, os_error(error)));
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled < nonce_size)
        return std::unexpected(
            file_error("Failed to read nonce from file '", path, "failed to fill whole buffer"));
    image.resize(filled);
    return image;
}

} // namespace

VaultKey key_from_password(std::string_view password) {
    VaultKey key;
    unsigned int size = 0;
    if (EVP_Digest(password.data(), password.size(), key.bytes.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != key.bytes.size())
        std::abort(); // SHA-256 over memory cannot fail short of a broken crypto library
    return key;
}

std::expected<std::filesystem::path, VaultPathError> resolve_vault_file_path(Backend& backend) {
    auto documents = backend.desktop.documents_folder();
    if (!documents)
        return std::unexpected(VaultPathError{VaultPathError::Kind::NoDocumentsFolder,
                                              "Documents folder not found: " + documents.error()});
    const fs::path folder = *documents / vault_folder_name;
    struct stat status {};
    // Only the vault folder itself is created, never the Documents folder or its parents.
    if (::stat(folder.c_str(), &status) != 0 && ::mkdir(folder.c_str(), 0700) != 0) {
        const int error = errno;
        if (error != EEXIST) // made meanwhile by someone else: there it is
            return std::unexpected(VaultPathError{VaultPathError::Kind::FolderNotCreated,
                                                  "Failed to create directory: " + os_error(error)});
    }
    return folder / vault_file_name;
}

void report_vault_path_error(Backend& backend, const VaultPathError& error) {
    if (error.kind != VaultPathError::Kind::FolderNotCreated) return;
    backend.log.err(error.text);
    msg_box(backend, "Unable to create \"Keldrin\" folder", "error");
}

std::expected<std::filesystem::path, std::string> vault_file_path(Backend& backend) {
    auto path = resolve_vault_file_path(backend);
    if (path) return std::move(*path);
    report_vault_path_error(backend, path.error());
    return std::unexpected(std::move(path.error().text));
}

std::expected<void, std::string> ensure_vault_file(const std::filesystem::path& path, const VaultKey& key) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return {};
    auto image = sealed_image(key, Keldrin{});
    if (!image) return std::unexpected(std::move(image.error()));
    return publish_file(path, *image, Publish::NoReplace);
}

std::expected<void, std::string> write_vault_file(const std::filesystem::path& path, const VaultKey& key,
                                                  const Keldrin& vault) {
    if (auto ensured = ensure_vault_file(path, key); !ensured) return ensured;
    auto image = sealed_image(key, vault);
    if (!image) return std::unexpected(std::move(image.error()));
    return publish_file(path, *image, Publish::Replace);
}

std::expected<Keldrin, std::string> read_vault_file(const std::filesystem::path& path, const VaultKey& key) {
    if (auto ensured = ensure_vault_file(path, key); !ensured)
        return std::unexpected(std::move(ensured.error()));
    FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file) return std::unexpected(open_error(path, errno));
    auto image = read_whole_file(file.get(), path);
    file.close();
    if (!image) return std::unexpected(std::move(image.error()));

    auto text = unseal(key, bytes_of(*image));
    if (!text) return std::unexpected(std::move(text.error()));
    if (!simdjson::validate_utf8(text->data(), text->size()))
        return std::unexpected("Failed to convert bytes to UTF-8: " + utf8_error_description(*text));
    // The reader parses the plaintext where it lies; the padding it needs fits in the spare capacity.
    const std::size_t text_size = text->size();
    image->resize(image->size() + simdjson::SIMDJSON_PADDING);
    auto vault = read_vault_json(std::move(*image), nonce_size, text_size);
    if (!vault)
        return std::unexpected("JSON deserialization failed: Deserialization failed: " + vault.error());
    return std::move(*vault);
}

} // namespace keldrin
