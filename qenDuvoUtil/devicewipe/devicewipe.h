#pragma once
// The device wipe: the local removal, then the machine locked down and its users, packages,
// snaps, containers, Wi-Fi connections and the product removed, then a reboot. Its progress
// is the "DeviceWipeStatus" record: 1 ordered, 2 under way, 3 destructive steps done.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace devicewipe {

// What the wipe starts on the system: its scripts, and the reboot at its end.
class Runner {
 public:
  virtual ~Runner() = default;
  // Runs the script with bash as root: started in a session of its own and not waited for
  // with `detach`, else waited for without a time limit (a non-zero exit is an error).
  virtual errorutil::Error runBashScript(const std::string& script, bool detach);
  virtual errorutil::Error reboot();
};

// The whole wipe through `runner`, one at a time. Only another wipe running or a status other
// than 1 or 2 stops it, and is its result; every later failure is logged.
errorutil::Error triggerDeviceWipe(Runner& runner);

// Succeeds when the status is 1 or 2. Errors carry "verifyWipeTriggerStatus".
errorutil::Error verifyWipeTriggerStatus();

// Replaces the status record. Errors carry "updateDeviceWipeStatus".
errorutil::Error updateDeviceWipeStatus(int status);

// The package removal for "dpkg" or "rpm", then its clean-up (whose failure is only logged).
// The result is the removal's. Errors carry "removeAllPackages".
errorutil::Error removeAllPackages(Runner& runner, std::string_view packageTool);

}  // namespace devicewipe
