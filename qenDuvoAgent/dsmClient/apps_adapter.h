#pragma once
// The adapter of the resource type APPS: fetches the application records that the actions
// name, builds removal records from the stored managed applications, runs every record
// through the application manager under one install lock, and reports the apps status and
// the managed-apps status.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/application/application.h"
#include "qenDuvoAgent/dsmClient/actions.h"

namespace dsmClient {

// Applications handled at once: their downloads overlap, their package-tool runs take turns
// under the install lock.
inline constexpr size_t kAppWorkers = 4;

struct InstalledAppsStatus {
  std::string Name;
  std::string AppID;  // the package identifier
  std::string BuildVersionID;
  std::string Version;
  int64_t Size = 0;
  int64_t DynamicSize = 0;
  std::string UserUUID;
};

struct AppStatus {
  std::vector<InstalledAppsStatus> InstalledApps;
  std::vector<std::string> UninstalledApps;  // package identifiers
};

// An entry of the managed-apps report (not the ManagedApps row).
struct ReportedManagedApp {
  std::string AppID;  // the package identifier
  int32_t ManagementFlags = 5;
  std::string Status;
};

struct ManagedAppStatus {
  bool IsListPartial = false;
  std::vector<ReportedManagedApp> ManagedAppsInformation;
  std::string CheckinUserUUID;
};

// The reported status of a ManagedApps status text.
std::string ReportedStatus(std::string_view determined);

class AppsAdapter final : public iAdapter {
 public:
  AppsAdapter(std::string accessToken, bool cachePass) : token(std::move(accessToken)), isCache(cachePass) {}

  // The application records of the pass: the fetched ones, then the removals.
  std::vector<application::AppMetaData> Apps;
  // The application manager of the pass; made at the first process when none is put here.
  std::shared_ptr<application::IAppManager> appManager;

  bool checkIfRestartRequired() override { return false; }
  errorutil::Error clean() override { return {}; }
  errorutil::Error getResource(const std::vector<ActionEntity>& actions) override;
  void process(StatusQueue& statuses) override;

 private:
  struct appActionResult {
    ReportedManagedApp managedApp;
    std::string userUUID;
    std::string version;
    std::string action;
    errorutil::Error err;
  };

  errorutil::Error getServerAppsResource(const std::vector<std::string>& keys);
  void loadRemoveApps(const std::vector<ActionEntity>& removals);
  void runApp(const application::AppMetaData& record, StatusQueue& statuses);
  appActionResult applyApp(const application::AppMetaData& record);
  std::string determineAppStatus(const application::AppMetaData& record, const errorutil::Error& err) const;
  void populateAppStatus(const appActionResult& result, const application::AppMetaData& record);
  errorutil::Error postAppsStatus();

  AppStatus appStatus;
  ManagedAppStatus managedAppStatus;
  std::map<std::string, ActionEntity> resource;  // by ResourceUUID, else UUID
  std::string token;                             // a secret: never logged
  bool isCache = false;                          // not consulted: the server is always asked
  std::mutex processAppMutex;                    // the install lock of the pass
  std::mutex reportMutex;                        // guards appStatus and managedAppStatus
};

}  // namespace dsmClient
