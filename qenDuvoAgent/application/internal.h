#pragma once
// The steps of the app manager, shared by its files.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/records.h"
#include "qenDuvoAgent/application/appmetadata.h"
#include "qenDuvoAgent/application/state.h"

namespace application {

// One app action: the manager's own copy of the record and the app's row as this action last
// left it, whose package id, app id and status guard the next write to it.
struct AppAction {
  AppMetaData record;
  databaseutil::ManagedAppInfo row;
};

// Fills the state's empty fields and derives the default package manager. Errors carry
// "initialize" or "AppManager.initialize".
errorutil::Error Initialize(AppManagerState& state);

// "dpkg" or "rpm" for the family; "<family> linux family is not supported" otherwise.
errorutil::Result<std::string> DetermineSystemDefaultPkgMgr(const std::string& family);

errorutil::Error Install(AppManagerState& state, AppAction& action, std::mutex& installLock);
errorutil::Error Uninstall(AppManagerState& state, AppAction& action, std::mutex& installLock);

// Rows of the ManagedApps table.
databaseutil::ManagedAppInfo PrepareAppInfo(const AppMetaData& record, std::string_view status);
errorutil::Error Save(AppManagerState& state, AppAction& action);
// Sets the row's status if the row is still as this action left it; a failure is logged.
void UpdateAppStatus(AppAction& action, std::string_view status);
// Writes the whole row from the record with `status`, under the same condition.
void WriteAppRow(AppAction& action, std::string_view status);
errorutil::Result<databaseutil::ManagedAppInfo> GetManagedAppInfo(AppManagerState& state, const std::string& appID);

// The metadata cache: "<metadata directory>/<app identifier>.json".
std::string MetadataPath(const std::string& appIdentifier);
void SaveAppsMetadataToCache(const AppMetaData& record);

// The removal script for the rows flagged remove-on-unenroll that the device still holds.
errorutil::Error CreateAppsRemovalScript(const std::string& defaultMgr,
                                         const std::vector<databaseutil::ManagedAppInfo>& rows);

}  // namespace application
