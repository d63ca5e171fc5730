#pragma once

#include "common/secret_string.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace keldrin {

// SHA-256 of the password; zeroed when released.
struct VaultKey {
    std::array<std::uint8_t, 32> bytes{};

    VaultKey() = default;
    VaultKey(const VaultKey&) = default;
    VaultKey& operator=(const VaultKey&) = default;
    ~VaultKey() { wipe_bytes(bytes.data(), bytes.size()); }

    friend bool operator==(const VaultKey&, const VaultKey&) = default;
};

// SHA-256 of the password's UTF-8 bytes exactly as given.
[[nodiscard]] VaultKey key_from_password(std::string_view password);

} // namespace keldrin
