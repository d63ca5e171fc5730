#include "commands/held_answers.h"

#include <utility>

namespace keldrin {

void HeldAnswers::hold(std::uint64_t change, platform::Responder respond, platform::Answer answer) {
    if (m_waiting.empty() && change <= m_settled && m_paused == 0) {
        respond(std::move(answer));
        return;
    }
    m_waiting.push_back({change, std::move(respond), std::move(answer)});
}

void HeldAnswers::settle(std::uint64_t carried) {
    if (carried > m_settled) m_settled = carried;
}

void HeldAnswers::release() {
    // A responder may run a nested loop in which further answers are held or released: each one is
    // taken off the queue before it is given.
    while (m_paused == 0 && !m_waiting.empty() && m_waiting.front().change <= m_settled) {
        Held held = std::move(m_waiting.front());
        m_waiting.pop_front();
        held.respond(std::move(held.answer));
    }
}

void HeldAnswers::resume() {
    if (--m_paused == 0) release();
}

} // namespace keldrin
