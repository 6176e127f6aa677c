/*
 * Sends the run-now requests to the agent as operation names with an empty argument, two of them
 * only after a local enrollment check.
 */
#include "datainterface/agentsettings.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoUtil/agent.h"

namespace qenduvoutil {
namespace {

// `caller` labels just the refusal; an error from the socket call is returned unchanged and not
// logged here.
errorutil::Error callWhenEnrolled(std::string_view caller, std::string_view operation) {
  if (!datainterface::IsEnrolled()) {
    auto err = errorutil::Errorf(caller, "device is not enrolled");
    logger::E("{}", err);
    return err;
  }
  return commandsocket::ExecuteDuvoCommand(operation, "");
}

}  // namespace

// Makes no enrollment check, so a caller that must refuse on an unenrolled device checks first.
errorutil::Error syncSensor() {
  const logger::Trace trace("syncSensor");
  return commandsocket::ExecuteDuvoCommand("SyncSensor", "");
}

errorutil::Error syncDSMClient() {
  const logger::Trace trace("syncDSMClient");
  return callWhenEnrolled("syncDSMClient", "SyncDSMClient");
}

errorutil::Error upgradeDuvo() {
  const logger::Trace trace("upgradeDuvo");
  return callWhenEnrolled("upgradeDuvo", "UpgradeDuvo");
}

}  // namespace qenduvoutil
