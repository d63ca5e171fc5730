#include "common/crypto_library.h"

#include <openssl/opensslv.h>

namespace keldrin::crypto {

const Functions& functions() {
    static const Functions loaded = [] {
        // libcrypto.so.3 for OpenSSL 3: the file name carries the major version, the library's ABI.
        const SharedLibrary library("libcrypto.so." KELDRIN_LIBRARY_QUOTE(OPENSSL_VERSION_MAJOR),
                                    "the OpenSSL library");
        Functions functions{};
        KELDRIN_CRYPTO_FUNCTIONS(KELDRIN_LIBRARY_BIND)
        return functions;
    }();
    return loaded;
}

} // namespace keldrin::crypto
