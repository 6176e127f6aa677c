#pragma once
// Self-upgrade: the daily check for a newer agent package and its finalisation at start-up.

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/core/configuration_tool.h"

namespace upgrader {

// Starts the install script; a new core::NativeConfigTool when none is put in place.
using upgradeTool = core::upgradeTool;

// One upgrade attempt; the job makes a new one for every run.
class Upgrader {
 public:
  // Checks the gateway for a newer package and installs it. Expects raised privileges.
  // Errors carry "CheckForUpgrades".
  errorutil::Error CheckForUpgrades();
};

// Completes an upgrade that the new package left pending; once, at agent start-up.
void finalizeUpgrade();

}  // namespace upgrader
