#pragma once

#include "platform/call_channel.h"

#include <cstdint>
#include <deque>

namespace keldrin {

// The answers of calls that changed the vault, each held until a write carrying its change has
// ended, and given in the order the calls came.
class HeldAnswers {
public:
    // Answers at once when the change is settled and no earlier answer waits; holds it otherwise.
    void hold(std::uint64_t change, platform::Responder respond, platform::Answer answer);
    // Every change up to `carried` has been written, or its write failed and was told.
    void settle(std::uint64_t carried);
    // Gives the settled answers at the front, in order, unless paused.
    void release();
    // While a failed write is told (its box may run a nested loop), no answer is given; resume
    // releases what has settled once the last pause ends.
    void pause() { ++m_paused; }
    void resume();

    bool empty() const { return m_waiting.empty(); }

private:
    struct Held {
        std::uint64_t change;
        platform::Responder respond;
        platform::Answer answer;
    };
    std::deque<Held> m_waiting;
    std::uint64_t m_settled = 0;
    int m_paused = 0;
};

} // namespace keldrin
