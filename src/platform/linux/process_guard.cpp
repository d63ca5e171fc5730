#include "platform/linux/process_guard.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace keldrin::platform {

std::expected<void, std::string> keep_out_of_core_dumps(bool refuse_attach) {
    // One byte, not zero: a handler that the system pipes core dumps to ignores a zero limit, while
    // the kernel gives no process with a limit of one a core at all, file or pipe.
    const rlimit none{1, 1};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        return std::unexpected(std::string("cannot limit core dumps: ") + std::strerror(errno));
    if (refuse_attach && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return std::unexpected(std::string("cannot mark the process not dumpable: ") + std::strerror(errno));
    return {};
}

void allow_attach_at_exit() {
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

AttachableWhileAsking::AttachableWhileAsking() : m_was_refusing(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0) {
    if (m_was_refusing) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

AttachableWhileAsking::~AttachableWhileAsking() {
    if (m_was_refusing) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace keldrin::platform
