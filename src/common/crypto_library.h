#pragma once

#include "common/shared_library.h"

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

// The functions of libcrypto that the program calls.
#define KELDRIN_CRYPTO_FUNCTIONS(F)                                                                          \
    F(ERR_clear_error)                                                                                       \
    F(ERR_error_string_n)                                                                                    \
    F(ERR_get_error)                                                                                         \
    F(EVP_CIPHER_CTX_ctrl)                                                                                   \
    F(EVP_CIPHER_CTX_free)                                                                                   \
    F(EVP_CIPHER_CTX_new)                                                                                    \
    F(EVP_DecryptFinal_ex)                                                                                   \
    F(EVP_DecryptInit_ex)                                                                                    \
    F(EVP_DecryptUpdate)                                                                                     \
    F(EVP_Digest)                                                                                            \
    F(EVP_EncryptFinal_ex)                                                                                   \
    F(EVP_EncryptInit_ex)                                                                                    \
    F(EVP_EncryptUpdate)                                                                                     \
    F(EVP_aes_256_gcm)                                                                                       \
    F(EVP_sha256)                                                                                            \
    F(RAND_bytes)                                                                                            \
    F(RAND_priv_bytes)

namespace keldrin::crypto {

// Each function under its own name.
struct Functions {
    KELDRIN_CRYPTO_FUNCTIONS(KELDRIN_LIBRARY_FUNCTION)
};

// The library's functions, loading it on the first call (from any thread).
const Functions& functions();

} // namespace keldrin::crypto
