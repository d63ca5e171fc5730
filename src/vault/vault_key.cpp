#include "vault/vault_key.h"

#include <cstdlib>
#include <openssl/evp.h>

namespace keldrin {

VaultKey key_from_password(std::string_view password) {
    VaultKey key;
    unsigned int size = 0;
    if (EVP_Digest(password.data(), password.size(), key.bytes.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != key.bytes.size())
        std::abort(); // SHA-256 over memory cannot fail short of a broken crypto library
    return key;
}

} // namespace keldrin
