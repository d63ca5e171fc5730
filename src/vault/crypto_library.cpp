#include "vault/crypto_library.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <openssl/opensslv.h>

#define KELDRIN_CRYPTO_QUOTE(text) #text
#define KELDRIN_CRYPTO_NUMBER(number) KELDRIN_CRYPTO_QUOTE(number)

namespace keldrin::crypto {
namespace {

// libcrypto.so.3 for OpenSSL 3: the file name carries the major version, the library's ABI.
constexpr const char* library_name = "libcrypto.so." KELDRIN_CRYPTO_NUMBER(OPENSSL_VERSION_MAJOR);

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "keldrin: cannot load the OpenSSL library %s: %s\n", library_name,
                 why != nullptr ? why : "unknown error");
    std::abort();
}

template <typename Function> void bind(void* handle, Function& slot, const char* name) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) fail(::dlerror());
    slot = reinterpret_cast<Function>(symbol);
}

Functions load() {
    // It stays loaded until the process ends.
    void* handle = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) fail(::dlerror());
    Functions f{};
    bind(handle, f.ERR_clear_error, "ERR_clear_error");
    bind(handle, f.ERR_error_string_n, "ERR_error_string_n");
    bind(handle, f.ERR_get_error, "ERR_get_error");
    bind(handle, f.EVP_CIPHER_CTX_ctrl, "EVP_CIPHER_CTX_ctrl");
    bind(handle, f.EVP_CIPHER_CTX_free, "EVP_CIPHER_CTX_free");
    bind(handle, f.EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new");
    bind(handle, f.EVP_DecryptFinal_ex, "EVP_DecryptFinal_ex");
    bind(handle, f.EVP_DecryptInit_ex, "EVP_DecryptInit_ex");
    bind(handle, f.EVP_DecryptUpdate, "EVP_DecryptUpdate");
    bind(handle, f.EVP_Digest, "EVP_Digest");
    bind(handle, f.EVP_EncryptFinal_ex, "EVP_EncryptFinal_ex");
    bind(handle, f.EVP_EncryptInit_ex, "EVP_EncryptInit_ex");
    bind(handle, f.EVP_EncryptUpdate, "EVP_EncryptUpdate");
    bind(handle, f.EVP_aes_256_gcm, "EVP_aes_256_gcm");
    bind(handle, f.EVP_sha256, "EVP_sha256");
    bind(handle, f.RAND_bytes, "RAND_bytes");
    bind(handle, f.RAND_priv_bytes, "RAND_priv_bytes");
    return f;
}

} // namespace

const Functions& functions() {
    static const Functions loaded = load();
    return loaded;
}

} // namespace keldrin::crypto
