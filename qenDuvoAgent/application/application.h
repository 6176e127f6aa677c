#pragma once
// Managed applications: desired state and removal at unenrolment.

#include "commonUtils/errorutil/error.h"

namespace application {

// Usable from its zero value; callers make one per use.
class AppManager {
 public:
  // Writes "removeManagedApps.sh" for the package's removal scripts. Errors carry
  // "AppManager.SetupManagedAppsUninstall".
  errorutil::Error SetupManagedAppsUninstall();
  // Removes now every app flagged remove-on-unenroll. Errors carry
  // "AppManager.UninstallManagedApps".
  errorutil::Error UninstallManagedApps();
  // Reinstalls desired-state apps found uninstalled. Errors carry
  // "AppManager.EnforceManagedApps".
  errorutil::Error EnforceManagedApps();
};

}  // namespace application
