#pragma once

#include <expected>
#include <string>

namespace keldrin::platform {

// Keeps the unlocked vault out of core dumps and away from other processes of the same user: the
// core size limit becomes zero (soft and hard), and the process is marked not dumpable, which also
// refuses a debugger's attach and reads of /proc/PID/mem to anyone without root's rights. The mark
// is what counts where the system pipes core dumps to a handler, which ignores the size limit.
// `refuse_attach` false leaves the process dumpable (test builds only: a memory probe reads it).
std::expected<void, std::string> keep_out_of_core_dumps(bool refuse_attach = true);

// Marks the process dumpable again. Only for the leak checker of sanitized builds, which attaches to
// the process at exit; the caller has wiped the vault by then.
void allow_attach_at_exit();

} // namespace keldrin::platform
