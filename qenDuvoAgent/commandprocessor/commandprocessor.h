#pragma once
// The server command loop: drains the server's command queue after a check-in.

#include <mutex>

#include "commonUtils/errorutil/error.h"

namespace commandprocessor {

// One drain of the command queue. syncLock, owned by the job layer, serialises drains and is
// held from start to end, also on failure. Errors carry "SyncCommands".
errorutil::Error SyncCommands(std::mutex& syncLock);

}  // namespace commandprocessor
