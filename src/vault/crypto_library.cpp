/*
 * Loads libcrypto by the major version the program was built against, and fills the table of its
 * function pointers once, on the first request.
 */
#include "vault/crypto_library.h"

#include "common/shared_library.h"

#include <openssl/opensslv.h>

// Two levels of macro make OPENSSL_VERSION_MAJOR expand to its number before it is quoted; a
// single level would quote the name itself.
#define KELDRIN_CRYPTO_QUOTE(text) #text
#define KELDRIN_CRYPTO_NUMBER(number) KELDRIN_CRYPTO_QUOTE(number)

namespace keldrin::crypto {
namespace {

// libcrypto.so.3 for OpenSSL 3: the file name carries the major version, the library's ABI.
constexpr const char* library_name = "libcrypto.so." KELDRIN_CRYPTO_NUMBER(OPENSSL_VERSION_MAJOR);

// Binds each member under the symbol of its own name. A member added to Functions needs its line
// here too, or it stays null.
Functions load() {
    const SharedLibrary library(library_name, "the OpenSSL library");
    Functions f{};
    library.bind(f.ERR_clear_error, "ERR_clear_error");
    library.bind(f.ERR_error_string_n, "ERR_error_string_n");
    library.bind(f.ERR_get_error, "ERR_get_error");
    library.bind(f.EVP_CIPHER_CTX_ctrl, "EVP_CIPHER_CTX_ctrl");
    library.bind(f.EVP_CIPHER_CTX_free, "EVP_CIPHER_CTX_free");
    library.bind(f.EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new");
    library.bind(f.EVP_DecryptFinal_ex, "EVP_DecryptFinal_ex");
    library.bind(f.EVP_DecryptInit_ex, "EVP_DecryptInit_ex");
    library.bind(f.EVP_DecryptUpdate, "EVP_DecryptUpdate");
    library.bind(f.EVP_Digest, "EVP_Digest");
    library.bind(f.EVP_EncryptFinal_ex, "EVP_EncryptFinal_ex");
    library.bind(f.EVP_EncryptInit_ex, "EVP_EncryptInit_ex");
    library.bind(f.EVP_EncryptUpdate, "EVP_EncryptUpdate");
    library.bind(f.EVP_aes_256_gcm, "EVP_aes_256_gcm");
    library.bind(f.EVP_sha256, "EVP_sha256");
    library.bind(f.RAND_bytes, "RAND_bytes");
    library.bind(f.RAND_priv_bytes, "RAND_priv_bytes");
    return f;
}

} // namespace

// The first caller runs load, and callers arriving at the same time wait for it; every later call
// returns the same table.
const Functions& functions() {
    static const Functions loaded = load();
    return loaded;
}

} // namespace keldrin::crypto
