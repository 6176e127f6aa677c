#include "qenDuvoAgent/application/application.h"

namespace application {

class AppManagerState {};

AppManager::AppManager() = default;
AppManager::~AppManager() = default;

AppManagerState& AppManager::State() {
  if (!state_) state_ = std::make_unique<AppManagerState>();
  return *state_;
}

std::string AppManager::GetParsedPackageID(const AppMetaData& record) { return record.App.parsedPackageID; }

std::string AppManager::GetParsedVersion(const AppMetaData& record) { return record.App.parsedVersion; }

errorutil::Error AppManager::Process(AppMetaData, std::mutex&) {
  return errorutil::NotAvailable("AppManager.Process");
}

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
