/*
 * Finds the reboot program and starts it as root; a successful return means that the command was
 * started, not that the machine has already gone down.
 */
#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "logger/logger.h"
#include "qenDuvoAgent/core/core.h"

namespace core {

errorutil::Error Reboot() {
  auto [path, err] = processutil::FindAppPath({"reboot", "/usr/sbin/reboot", "/sbin/reboot"});
  if (err) {
    logger::E("core.Reboot: failed to find reboot app in PATH, error {}", err);
    return err;
  }
  logger::I("core.Reboot: Initiating reboot");
  processutil::Process reboot;
  reboot.AppPath = path;
  reboot.User = "root";
  return reboot.Start();
}

}  // namespace core
