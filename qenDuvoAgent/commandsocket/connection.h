#pragma once
// Serving one accepted connection of the command socket.

#include "qenDuvoAgent/commandsocket/services.h"

#include <cstddef>

namespace commandsocket {

// Calls of one connection that may be unfinished at a time; more wait to be read.
constexpr size_t kMaxCallsInFlight = 64;

// Reads requests until the peer closes the connection or sends a header that cannot be
// decoded; each call runs on a task of its own and its reply is written whole when it
// finishes. Returns after every started call has replied. The descriptor stays the caller's.
void ServeConnection(int fd, const ServiceTable& services);

}  // namespace commandsocket
