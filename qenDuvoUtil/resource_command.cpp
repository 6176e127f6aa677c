/*
 * Queues a resource sync when Sync is set and refuses the command otherwise; the cause of a failed
 * sync goes only to the log.
 */
#include "logger/logger.h"
#include "qenDuvoUtil/agent.h"
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error DSMClientCommand::Execute(const Args&) {
  if (!Sync) return errorutil::Errorf("DSMClientCommand.Execute", "invalid argument");
  if (auto err = syncDSMClient()) {
    logger::E("DSMClientCommand.Execute: {}", err);
    return errorutil::Errorf("resource", "failed to queue resource sync");
  }
  PrintResult("successfully queued resource sync job");
  return {};
}

}  // namespace qenduvoutil
