#pragma once

#include <expected>
#include <string>

namespace keldrin::platform {

// Keeps the unlocked vault out of core dumps and away from other processes of the same user: the
// core size limit becomes one byte (soft and hard), which no core fits and which also stops a
// handler that the system pipes core dumps to, and the process is marked not dumpable, which
// refuses a debugger's attach and reads of /proc/PID/mem to anyone without root's rights.
// `refuse_attach` false leaves the process dumpable (test builds only: a memory probe reads it).
std::expected<void, std::string> keep_out_of_core_dumps(bool refuse_attach = true);

// Marks the process dumpable again. Only for the leak checker of sanitized builds, which attaches to
// the process at exit; the caller has wiped the vault by then.
void allow_attach_at_exit();

// The desktop's portal service reads /proc/PID/root of a caller to learn which app it is, which a
// process marked not dumpable refuses. While one of these lives, the mark is lifted (the core limit
// stays); it comes back when it goes. For the portal's first request only: the portal then knows
// the app by its bus connection.
class AttachableWhileAsking {
public:
    AttachableWhileAsking();
    ~AttachableWhileAsking();
    AttachableWhileAsking(const AttachableWhileAsking&) = delete;
    AttachableWhileAsking& operator=(const AttachableWhileAsking&) = delete;

private:
    bool m_was_refusing;
};

} // namespace keldrin::platform
