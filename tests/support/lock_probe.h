#pragma once

#include "vault/session.h"

#include <future>
#include <vector>

namespace keldrin::testing {

// Called while a message box is "open": checks that another thread can take both session locks,
// since no command may hold one across a box. A probe that gets stuck fails the test and is joined
// at the end, once the command has let go.
class LockProbe {
public:
    explicit LockProbe(Session& session) : m_session(session) {}
    LockProbe(const LockProbe&) = delete;
    LockProbe& operator=(const LockProbe&) = delete;

    void operator()();

private:
    Session& m_session;
    std::vector<std::future<void>> m_stuck;
};

} // namespace keldrin::testing
