#include "vault/vault_key.h"

#include "common/crypto_library.h"

#include <cstdlib>

namespace keldrin {

VaultKey key_from_password(std::string_view password) {
    VaultKey key;
    unsigned int size = 0;
    const auto& ssl = crypto::functions();
    if (ssl.EVP_Digest(password.data(), password.size(), key.bytes.data(), &size, ssl.EVP_sha256(),
                       nullptr) != 1 ||
        size != key.bytes.size())
        std::abort(); // SHA-256 over memory cannot fail short of a broken crypto library
    return key;
}

} // namespace keldrin
