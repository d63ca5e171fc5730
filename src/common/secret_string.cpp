#include "common/secret_string.h"

#include <cstring>

namespace keldrin {

void wipe_bytes(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) explicit_bzero(data, size); // glibc: a store the optimiser may not drop
}

} // namespace keldrin
