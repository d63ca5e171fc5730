#pragma once

#include "database/keldrin/session.h"
#include "main/debug_log.h"
#include "platform/desktop.h"

namespace keldrin {

// What every command works with: the desktop services, the debug streams and the vault session.
struct Backend {
    platform::Desktop& desktop;
    DebugLog log;
    Session session;
};

} // namespace keldrin
