/*
 * A probe thread takes the vault lock and then the key lock; if it has not finished within ten
 * seconds, the test fails.
 */
#include "support/lock_probe.h"

#include <chrono>
#include <gtest/gtest.h>

namespace keldrin::testing {

void LockProbe::operator()() {
    auto probe = std::async(std::launch::async, [this] {
        auto vault = m_session.lock_vault();
        auto key = m_session.lock_key();
    });
    if (probe.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "a session lock is held while a message box is open";
        // The future's destructor would block until the locks are freed, so it is parked in
        // m_stuck and waits there instead.
        m_stuck.push_back(std::move(probe));
    }
}

} // namespace keldrin::testing
