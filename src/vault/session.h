#pragma once

#include "vault/records.h"
#include "vault/vault_key.h"

#include <mutex>
#include <optional>

namespace keldrin {

// A value reachable only while its lock is held; the lock goes with this object.
template <typename T> class Locked {
public:
    Locked(std::mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}

    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

    // Releases the lock early; the value must not be touched afterwards.
    void unlock() { m_lock.unlock(); }

private:
    std::unique_lock<std::mutex> m_lock;
    T* m_value;
};

// The process-wide state of the unlocked vault: the vault slot and the key slot, each with its own
// lock. Both are filled together and emptied together. Where both locks are needed, the vault lock
// is taken first. The locks are not re-entrant, and none may be held while a message box is open.
class Session {
public:
    Locked<std::optional<Keldrin>> lock_vault() { return {m_vault_mutex, m_vault}; }
    Locked<std::optional<VaultKey>> lock_key() { return {m_key_mutex, m_key}; }

private:
    std::mutex m_vault_mutex;
    std::optional<Keldrin> m_vault;
    std::mutex m_key_mutex;
    std::optional<VaultKey> m_key;
};

} // namespace keldrin
