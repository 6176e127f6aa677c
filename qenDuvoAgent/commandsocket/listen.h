#pragma once
// The agent's command-socket server task.

#include "qenDuvoAgent/commandsocket/services.h"

#include <functional>

namespace commandsocket {

// Serves `service` on the agent's command socket (SocketPath) for the life of the process:
// the socket file gets mode 0700 and the service account as owner, and only peers that pass
// processutil::ValidatePeer are served. When the socket cannot be made the failure is logged
// and this returns; the agent goes on without it. From the moment the socket stands, SIGINT
// is queued instead of ending the process; the accept loop acts on it at its next pass:
// it closes the listener, calls `stopService` and ends the process with status 0.
void listenCommands(Service service, const std::function<void()>& stopService);

}  // namespace commandsocket
