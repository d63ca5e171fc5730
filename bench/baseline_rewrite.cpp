// The yardstick of the runner's whole-process benchmark: the least that any program editing the
// vault file must do. It reads the file, derives the key from the password, decrypts it with the tag
// checked, seals the same plaintext again under a fresh nonce and replaces the file durably (temporary
// file, fsync, rename, folder fsync), as a save does. It links only the C library and libcrypto, so
// its start costs no more than loading those.
// Usage: baseline_rewrite FILE PASSWORD
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int nonce_size = 12;
constexpr int tag_size = 16;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "baseline_rewrite: %s: %s\n", what, errno != 0 ? std::strerror(errno) : "failed");
    std::exit(1);
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// AES-256-GCM over `size` bytes of `text` in place, with `tag` written (encrypt) or checked (decrypt).
bool run_cipher(bool encrypt, const unsigned char* key, const unsigned char* nonce, unsigned char* text,
                int size, unsigned char* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce, encrypt) == 1 &&
              EVP_CipherUpdate(ctx, text, &n, text, size) == 1;
    if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tag_size, tag) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, text + n, &n) == 1;
    if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tag_size, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: baseline_rewrite FILE PASSWORD\n");
        return 2;
    }
    const char* path = argv[1];
    const char* password = argv[2];

    unsigned char key[32];
    unsigned int key_size = 0;
    if (EVP_Digest(password, std::strlen(password), key, &key_size, EVP_sha256(), nullptr) != 1) fail("key");

    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (in < 0 || ::fstat(in, &status) != 0) fail("open");
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size < nonce_size + tag_size) fail("file too short");
    auto* image = static_cast<unsigned char*>(std::malloc(size));
    if (image == nullptr) fail("memory");
    for (std::size_t filled = 0; filled < size;) {
        const ssize_t n = ::read(in, image + filled, size - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("read");
        filled += static_cast<std::size_t>(n);
    }
    ::close(in);

    unsigned char* const nonce = image;
    unsigned char* const text = image + nonce_size;
    const int text_size = static_cast<int>(size - nonce_size - tag_size);
    unsigned char* const tag = image + size - tag_size;
    if (!run_cipher(false, key, nonce, text, text_size, tag)) fail("decrypt");
    if (RAND_bytes(nonce, nonce_size) != 1 || !run_cipher(true, key, nonce, text, text_size, tag))
        fail("encrypt");
    OPENSSL_cleanse(key, sizeof key);

    char folder_buffer[4096];
    char temp[4096 + 32];
    std::snprintf(folder_buffer, sizeof folder_buffer, "%s", path);
    const char* folder = ::dirname(folder_buffer);
    std::snprintf(temp, sizeof temp, "%s/.baseline.XXXXXX", folder);
    const int out = ::mkostemp(temp, O_CLOEXEC);
    if (out < 0) fail("create");
    if (!write_all(out, image, size) || ::fsync(out) != 0 || ::close(out) != 0) fail("write");
    if (::rename(temp, path) != 0) fail("rename");
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) fail("folder sync");
    ::close(dir);
    std::free(image);
    return 0;
}
