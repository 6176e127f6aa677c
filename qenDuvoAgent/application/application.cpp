#include "qenDuvoAgent/application/application.h"

namespace application {

errorutil::Error AppManager::SetupManagedAppsUninstall() {
  return errorutil::NotAvailable("AppManager.SetupManagedAppsUninstall");
}

errorutil::Error AppManager::UninstallManagedApps() {
  return errorutil::NotAvailable("AppManager.UninstallManagedApps");
}

errorutil::Error AppManager::EnforceManagedApps() {
  return errorutil::NotAvailable("AppManager.EnforceManagedApps");
}

}  // namespace application
