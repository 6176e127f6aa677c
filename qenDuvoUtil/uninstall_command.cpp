/*
 * Runs the removal with managed apps uninstalled at once, logs the detailed cause of a failure and
 * returns only a fixed message.
 */
#include "logger/logger.h"
#include "qenDuvoUtil/options.h"
#include "qenDuvoUtil/removal.h"

namespace qenduvoutil {

errorutil::Error UninstallCommand::Execute(const Args&) {
  if (auto err = uninstallAgent(false)) {
    logger::E("UninstallCommand.Execute: {}", err);
    return errorutil::Errorf("uninstall", "failed to complete uninstall");
  }
  PrintResult("uninstall completed successfully");
  return {};
}

}  // namespace qenduvoutil
