#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

// OpenSSL's libcrypto, loaded at the first call that needs it rather than at every start: loading it
// and binding its thousands of symbols is most of what starting the runner costs, and the commands
// that never touch the vault's key or random numbers (db_exists, the window and desktop commands, the
// name rule) need none of it. The library is the one the program was built against, by its versioned
// file name, so the distribution's updates of it reach the program as they would a linked one. The
// program stops with a message on standard error if it cannot be loaded, as it would have at start
// had it been linked.
namespace keldrin::crypto {

// The functions of libcrypto that the program calls, each under its own name.
struct Functions {
    decltype(&::ERR_clear_error) ERR_clear_error;
    decltype(&::ERR_error_string_n) ERR_error_string_n;
    decltype(&::ERR_get_error) ERR_get_error;
    decltype(&::EVP_CIPHER_CTX_ctrl) EVP_CIPHER_CTX_ctrl;
    decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
    decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
    decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex;
    decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex;
    decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate;
    decltype(&::EVP_Digest) EVP_Digest;
    decltype(&::EVP_EncryptFinal_ex) EVP_EncryptFinal_ex;
    decltype(&::EVP_EncryptInit_ex) EVP_EncryptInit_ex;
    decltype(&::EVP_EncryptUpdate) EVP_EncryptUpdate;
    decltype(&::EVP_aes_256_gcm) EVP_aes_256_gcm;
    decltype(&::EVP_sha256) EVP_sha256;
    decltype(&::RAND_bytes) RAND_bytes;
    decltype(&::RAND_priv_bytes) RAND_priv_bytes;
};

// The library's functions, loading it on the first call (from any thread).
const Functions& functions();

} // namespace keldrin::crypto
