/*
 * Asks the agent to queue a beacon, logging the socket error in full while the user sees only a
 * short failure; arguments are ignored.
 */
#include "logger/logger.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error BeaconCommand::Execute(const Args&) {
  if (auto err = commandsocket::ExecuteDuvoCommand("SendBeacon", "-")) {
    logger::E("BeaconCommand.Execute: {}", err);
    return errorutil::Errorf("beacon", "failed to queue beacon");
  }
  PrintResult("beacon queued successfully");
  return {};
}

}  // namespace qenduvoutil
