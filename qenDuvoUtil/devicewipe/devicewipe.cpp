#include "qenDuvoUtil/devicewipe/devicewipe.h"

#include <string>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/sysutil/lock.h"
#include "datainterface/genericdata.h"
#include "datainterface/hostfacts.h"
#include "logger/logger.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoUtil/devicewipe/scripts.h"
#include "qenDuvoUtil/removal.h"

namespace devicewipe {
namespace {

void logFailure(const errorutil::Error& err) {
  if (err) logger::E("triggerDeviceWipe: {}", err);
}

// One wipe at a time: the local removal of a running wipe starts an agent, which shortly after
// boot sees the wipe's status and starts the command again. The lock is root's own file in the
// installation's home, which only root may write.
errorutil::Result<sysutil::File> lockWipe() {
  constexpr std::string_view kPrefix = "triggerDeviceWipe";
  auto [lock, err] = sysutil::TryLockFile(errorutil::JoinPath({configutil::HomeDirectory(), ".devicewipe.lock"}), 0600);
  if (err.Is(sysutil::ErrLocked)) return {{}, errorutil::Errorf(kPrefix, "a device wipe is already running")};
  return {std::move(lock), errorutil::Wrap(kPrefix, err)};
}

}  // namespace

errorutil::Error Runner::runBashScript(const std::string& script, bool detach) {
  if (script.empty()) return errorutil::ErrEmptyArguments;
  processutil::Process bash;
  bash.AppPath = "/bin/bash";
  bash.Args = {"-c", script};
  bash.User = "root";
  if (detach) {
    bash.Detach = true;
    return bash.Start();
  }
  bash.Timeout = -1;
  return bash.Run().err;
}

errorutil::Error Runner::reboot() { return core::Reboot(); }

errorutil::Error verifyWipeTriggerStatus() {
  const int32_t status = datainterface::GetDeviceWipeStatus();
  if (status == 1 || status == 2) return {};
  auto err = errorutil::Errorf("verifyWipeTriggerStatus", "device wipe is not initiated by duvo");
  logger::E("{}", err);
  return err;
}

errorutil::Error updateDeviceWipeStatus(int status) {
  constexpr std::string_view kPrefix = "updateDeviceWipeStatus";
  return errorutil::Wrap(kPrefix, datainterface::SetDeviceWipeStatus(status, kPrefix));
}

errorutil::Error removeAllPackages(Runner& runner, std::string_view packageTool) {
  constexpr std::string_view kPrefix = "removeAllPackages";
  if (packageTool.empty()) return errorutil::ErrEmptyArguments;
  const std::string removal = PackageRemovalScript(packageTool);
  if (removal.empty()) return errorutil::Errorf(kPrefix, "unknown package manager {}", packageTool);
  auto err = runner.runBashScript(removal, false);
  if (auto cleanupErr = runner.runBashScript(PackageCleanupScript(packageTool), false)) {
    logger::E("removeAllPackages: {}", cleanupErr);
  }
  return errorutil::Wrap(kPrefix, err);
}

errorutil::Error triggerDeviceWipe(Runner& runner) {
  const auto [lock, lockErr] = lockWipe();
  if (lockErr) {
    logger::E("{}", lockErr);
    return lockErr;
  }
  if (auto err = verifyWipeTriggerStatus()) return err;
  logFailure(updateDeviceWipeStatus(2));
  logFailure(qenduvoutil::uninstallAgent(false, qenduvoutil::WipeProgress::Keep));
  // The local removal kept the status; it is written again all the same.
  logFailure(updateDeviceWipeStatus(2));

  // These run side by side with each other and with the waited steps below.
  for (const std::string& script :
       {std::string(kTandroRemovalScript), std::string(core::kLockSessionsScript), SSHLockdownScript(),
        LockUsersScript(), RemoveSnapsScript(), RemoveContainersScript(), RemoveWiFiScript()}) {
    logFailure(runner.runBashScript(script, true));
  }

  logFailure(removeAllPackages(runner, datainterface::DefaultPackageManager()));
  logFailure(runner.runBashScript(DeleteUsersScript(), false));
  logFailure(updateDeviceWipeStatus(3));
  logFailure(runner.runBashScript(ProductRemovalScript(), false));
  logFailure(runner.reboot());
  return {};
}

}  // namespace devicewipe
