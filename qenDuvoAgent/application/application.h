#pragma once
// Managed applications: install, upgrade and removal of the apps the server assigns, their
// ManagedApps rows and kept records; desired state and removal at unenrolment.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/application/appmetadata.h"

namespace application {

// Status texts of a ManagedApps row.
namespace status {
inline constexpr std::string_view kUnknown = "Unknown";
inline constexpr std::string_view kDownloadInProgress = "DownloadInProgress";
inline constexpr std::string_view kDownloadFailed = "DownloadFailed";
inline constexpr std::string_view kInstalling = "Installing";
inline constexpr std::string_view kUpdating = "Updating";
inline constexpr std::string_view kFailed = "Failed";
inline constexpr std::string_view kManaged = "Managed";
inline constexpr std::string_view kUserInstalledApp = "UserInstalledApp";
inline constexpr std::string_view kMDMRemoval = "MDMRemoval";
inline constexpr std::string_view kRemoveApplicationFailed = "RemoveApplicationFailed";
inline constexpr std::string_view kMDMRemoved = "MDMRemoved";
inline constexpr std::string_view kManagedButUninstalled = "ManagedButUninstalled";
}  // namespace status

// What the resource sync and the desired-state replay drive.
class IAppManager {
 public:
  virtual ~IAppManager() = default;
  // What the caller's record already holds: Process never writes back into it.
  virtual std::string GetParsedPackageID(const AppMetaData& record) = 0;
  virtual std::string GetParsedVersion(const AppMetaData& record) = 0;
  // Carries out the record's action and keeps the app's ManagedApps row. Package-tool runs
  // happen while `installLock` is held, so tasks sharing it never run the tool at once.
  // Errors carry "AppManager.Process".
  virtual errorutil::Error Process(AppMetaData record, std::mutex& installLock) = 0;
};

class AppManagerState;

// Usable from its zero value; one manager may serve several tasks at once.
class AppManager : public IAppManager {
 public:
  AppManager();
  ~AppManager() override;
  AppManager(const AppManager&) = delete;
  AppManager& operator=(const AppManager&) = delete;

  std::string GetParsedPackageID(const AppMetaData& record) override;
  std::string GetParsedVersion(const AppMetaData& record) override;
  errorutil::Error Process(AppMetaData record, std::mutex& installLock) override;

  // Writes "removeManagedApps.sh" for the package's removal scripts. Errors carry
  // "AppManager.SetupManagedAppsUninstall".
  errorutil::Error SetupManagedAppsUninstall();
  // Removes now every app flagged remove-on-unenroll. Errors carry
  // "AppManager.UninstallManagedApps".
  errorutil::Error UninstallManagedApps();
  // Reinstalls desired-state apps found uninstalled. Errors carry
  // "AppManager.EnforceManagedApps".
  errorutil::Error EnforceManagedApps();

  // The collaborators, filled on first use; tests put their own in place before that.
  AppManagerState& State();

 private:
  std::unique_ptr<AppManagerState> state_;
};

}  // namespace application
