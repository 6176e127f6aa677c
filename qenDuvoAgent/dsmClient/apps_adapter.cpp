/*
 * Turns the APPS actions of one pass into application records, runs them and reports the results.
 * getResource files the actions by resource, fetches the records to install and builds those to
 * remove, all into Apps; process then hands each record to a worker, which calls the application
 * manager, adds to both reports and sends one outcome. The reports are posted once all workers are
 * done. getResource has to finish before process starts, because the workers read Apps and
 * resource without a lock; the two reports are shared for writing and guarded by reportMutex.
 */
#include "qenDuvoAgent/dsmClient/apps_adapter.h"

#include <nlohmann/json.hpp>

#include "commonUtils/jsonutil/jsonutil.h"
#include "commonUtils/syncutil/pool.h"
#include "databaseutil/handle.h"
#include "datainterface/agentsettings.h"
#include "datainterface/endpoints.h"
#include "datainterface/genericdata.h"
#include "datainterface/storedlists.h"
#include "logger/logger.h"
#include "qenDuvoAgent/dsmClient/gateway.h"

namespace dsmClient {
namespace {

using application::AppMetaData;
using databaseutil::ManagedAppInfo;
using OrderedJson = nlohmann::ordered_json;

// The key an action is filed under: its resource, else its own id.
std::string KeyOf(const ActionEntity& action) {
  return action.ResourceUUID.empty() ? action.UUID : action.ResourceUUID;
}

// The action type is set here because a removal record never passes through the server's reply;
// getResource sees it filled and leaves it alone.
AppMetaData RemovalRecord(std::string appID, std::string name, std::string packageID, std::string version) {
  AppMetaData record;
  record.App.AppIdentifier = std::move(appID);
  record.App.Name = std::move(name);
  record.App.PackageIdentifier = std::move(packageID);
  record.App.Version = std::move(version);
  record.ActionType = kRemove;
  return record;
}

// One status report; "" when it was accepted, else what went wrong, named by `failed` for a
// request that failed and by `refused` for a status other than 200.
std::string PutStatus(const std::string& url, const std::string& body, std::string_view failed,
                      std::string_view refused) {
  // The transport error is looked at before the status code, since a request that failed has no
  // answer to judge.
  const httputil::Response response = SendSigned(Method::Put, url, body);
  if (response.err) return fmt::format("{}: {}", failed, errorutil::Wrap("postStatus", response.err));
  if (!datainterface::IsAccepted(datainterface::Exchange::AppsStatus, response.statusCode)) {
    return fmt::format("{} - status code: {}", refused, response.statusCode);
  }
  return "";
}

}  // namespace

// Translates the spelling of the stored rows into the one the server expects, for example
// DownloadFailed into DOWNLOAD_FAILED. A text without a case here, such as that of kFailed, goes
// out unchanged.
std::string ReportedStatus(std::string_view determined) {
  if (determined == application::status::kManaged) return "MANAGED";
  if (determined == application::status::kMDMRemoved) return "MDM_REMOVED";
  if (determined == application::status::kDownloadFailed) return "DOWNLOAD_FAILED";
  if (determined == application::status::kUserInstalledApp) return "USER_INSTALLED_APP";
  if (determined == application::status::kRemoveApplicationFailed) return "REMOVE_APPLICATION_FAILED";
  return std::string(determined);
}

// Succeeds only if there are as many records as actions, so process never starts on a partly
// fetched pass. Any error leaves the pass without work to run.
errorutil::Error AppsAdapter::getResource(const std::vector<ActionEntity>& actions) {
  resource.clear();
  for (const ActionEntity& action : actions) {
    ActionEntity filed = action;
    // The copy gets the key as its ResourceUUID, so loadRemoveApps and the lookups by application
    // id can use that field even when the action named no resource.
    filed.ResourceUUID = KeyOf(action);
    // A later action for the same resource replaces the earlier one: a-1 INSTALL and a-2 UPGRADE
    // for app-1 leave one entry, and the count check below then fails with 2 actions against 1
    // record.
    resource[filed.ResourceUUID] = std::move(filed);
  }
  std::vector<std::string> installs;
  std::vector<ActionEntity> removals;
  for (const auto& [key, action] : resource) {
    // Whatever is not a removal is fetched from the server, so INSTALL and UPGRADE take the same
    // path. The map is walked in key order, which also fixes the order of ids in the request.
    if (action.Action == kRemove) {
      removals.push_back(action);
    } else {
      installs.push_back(key);
    }
  }
  // A pass of removals alone sends no request and therefore works without a token.
  if (!installs.empty()) {
    if (auto err = getServerAppsResource(installs)) return errorutil::Wrap("getResource", err);
  }
  if (!removals.empty()) loadRemoveApps(removals);
  // The comparison uses the actions as they came in, not the filed ones, so merged duplicates
  // count as a shortfall too.
  if (actions.size() != Apps.size()) return errorutil::Errorf("getResource", "failed to fetch all the apps resources");
  for (AppMetaData& record : Apps) {
    // Removal records already carry kRemove; fetched ones take the type of the action filed under
    // their application id.
    if (!record.ActionType.empty()) continue;
    const auto filed = resource.find(record.App.AppIdentifier);
    if (filed != resource.end()) record.ActionType = filed->second.Action;
  }
  return {};
}

// Asks for all records in one request and replaces Apps with the answer. It has to run before
// loadRemoveApps, whose appended records the assignment would drop.
errorutil::Error AppsAdapter::getServerAppsResource(const std::vector<std::string>& keys) {
  constexpr std::string_view kPrefix = "AppsAdapter.getServerAppsResource";
  const std::string url = datainterface::AppRecordsURL();
  // The cache pass comes with an empty token; it is stopped here before anything is sent.
  if (token.empty()) return errorutil::Errorf(kPrefix, "empty auth token");
  const OrderedJson request = {{"access_token", token}, {"application_uuids", keys}};
  const httputil::Response response = SendSigned(Method::Post, url, jsonutil::Encode(request));
  if (response.err) return errorutil::Wrap(kPrefix, response.err);
  if (!datainterface::IsAccepted(datainterface::Exchange::AppRecords, response.statusCode)) {
    return errorutil::Errorf(kPrefix, "invalid http status code {}", response.statusCode);
  }
  auto [records, err] = application::DecodeAppMetaDataList(response.body);
  if (err) return errorutil::Wrap(kPrefix, err);
  Apps = std::move(records);
  return {};
}

// Appends exactly one record per removal, found in the store or not, which keeps the count in
// getResource even.
void AppsAdapter::loadRemoveApps(const std::vector<ActionEntity>& removals) {
  auto [stored, err] = datainterface::GetManagedAppList();
  // A failed read does not stop the removals: those without a match are built from the action's
  // own fields.
  if (err) logger::E("loadRemoveApps: failed to read managed apps list");
  for (const ActionEntity& action : removals) {
    // By package; a journaled removal has lost its properties, so then by the app's own id.
    auto found = std::ranges::find_if(stored, [&](const ManagedAppInfo& app) {
      // Without the check for an empty identifier, an action that lost its properties would match
      // a stored row whose PackageID is empty.
      return !action.Properties.PackageIdentifier.empty() && app.PackageID == action.Properties.PackageIdentifier;
    });
    if (found == stored.end()) found = std::ranges::find(stored, action.ResourceUUID, &ManagedAppInfo::AppID);
    Apps.push_back(found != stored.end()
                       ? RemovalRecord(found->AppID, found->Name, found->PackageID, found->Version)
                       : RemovalRecord(action.ResourceUUID, action.Properties.DisplayName,
                                       action.Properties.PackageIdentifier, action.Properties.Version));
  }
}

void AppsAdapter::process(StatusQueue& statuses) {
  // Declared first and so destroyed last: the queue closes after the reports were tried, and also
  // when an exception leaves this function. A reader waiting for the end of the outcomes would
  // otherwise wait forever.
  struct CloseOnExit {
    StatusQueue& queue;
    ~CloseOnExit() { queue.Close(); }
  } closer{statuses};
  {
    const std::lock_guard lock(reportMutex);
    appStatus = {};
    managedAppStatus = {};
  }
  // A manager put in beforehand, as the tests do, is kept.
  if (!appManager) appManager = std::make_shared<application::AppManager>();
  {
    syncutil::TaskPool pool("AppsAdapter.process", kAppWorkers);
    // Each task holds a reference to an element of Apps and to the queue, so Apps must not change
    // until Wait has returned.
    for (const AppMetaData& record : Apps) pool.Submit([this, &record, &statuses] { runApp(record, statuses); });
    pool.Wait();
  }
  // A report that fails is only logged; the outcomes were already sent by the workers and stay as
  // they are.
  if (auto err = postAppsStatus()) logger::E("AppsAdapter.process: {}", err);
}

// Runs on a worker. An exception is caught here, so the other records go on, but this record then
// sends no outcome if it was thrown before Send.
void AppsAdapter::runApp(const AppMetaData& record, StatusQueue& statuses) {
  try {
    const appActionResult result = applyApp(record);
    populateAppStatus(result, record);
    const auto filed = resource.find(record.App.AppIdentifier);
    // The field resourceUUID carries the id of the action, not of the application: for action a-1
    // on app-1 it is a-1. ActionUUID is left empty here.
    statuses.Send({.action = result.action,
                   .resourceUUID = filed == resource.end() ? "" : filed->second.UUID,
                   .version = record.App.Version,
                   .ActionUUID = {},
                   .Status = result.err ? kFailed : kProcessed});
  } catch (const std::exception& e) {
    logger::E("AppsAdapter.process, recovered panic: {}", e.what());
  }
}

AppsAdapter::appActionResult AppsAdapter::applyApp(const AppMetaData& record) {
  // The mutex is passed on unlocked; the manager decides which part of its work holds it, so
  // downloads can overlap.
  errorutil::Error err = appManager->Process(record, processAppMutex);
  if (err) {
    logger::E("appAdapter.applyApp: {}", err);
  } else {
    logger::I("successfully completed action {} for app {}", record.ActionType, record.App.Name);
  }
  const std::string userUUID = datainterface::GetEnrollmentUserUUID();
  return {.managedApp = {.AppID = record.App.AppIdentifier, .Status = determineAppStatus(record, err)},
          .userUUID = userUUID,
          .version = record.App.Version,
          .action = record.ActionType,
          .err = err};
}

// The stored row decides before the error does: if the manager fails and leaves DownloadFailed in
// the row, that text is reported instead of the general failure. The error matters only when the
// row can't be read.
std::string AppsAdapter::determineAppStatus(const AppMetaData& record, const errorutil::Error& err) const {
  auto [handle, openErr] = databaseutil::NewDBHandle(databaseutil::DBTable::ManagedApps);
  if (!openErr) openErr = handle->Initialize();
  if (openErr) {
    logger::D("appAdapter.determineAppStatus: DB initialize failed");
  } else {
    auto [row, readErr] = databaseutil::ReadAs<ManagedAppInfo>(*handle, record.App.AppIdentifier);
    if (!readErr) return row.Status;
    logger::D("appAdapter.determineAppStatus: DB read failed");
  }
  if (record.ActionType == kRemove) {
    return std::string(err ? application::status::kRemoveApplicationFailed : application::status::kMDMRemoved);
  }
  return std::string(err ? application::status::kFailed : application::status::kManaged);
}

// The action alone picks the list, so a failed install still appears among the installed apps; its
// failure shows in the managed-apps status.
void AppsAdapter::populateAppStatus(const appActionResult& result, const AppMetaData& record) {
  const std::lock_guard lock(reportMutex);
  const application::AppInfo& app = record.App;
  if (result.action == kRemove) {
    appStatus.UninstalledApps.push_back(app.PackageIdentifier);
  } else {
    // The size is that of the first distribution content, or 0 when there is none.
    appStatus.InstalledApps.push_back({.Name = app.Name,
                                       .AppID = app.PackageIdentifier,
                                       .Version = app.Version,
                                       .Size = app.DistributionContents.empty() ? 0 : app.DistributionContents[0].Size,
                                       .UserUUID = result.userUUID});
  }
  // The report covers just the records of this pass, so it must not be taken for the full list of
  // managed apps.
  managedAppStatus.IsListPartial = true;
  managedAppStatus.CheckinUserUUID = result.userUUID;
  managedAppStatus.ManagedAppsInformation.push_back(
      {.AppID = app.PackageIdentifier, .Status = ReportedStatus(result.managedApp.Status)});
}

errorutil::Error AppsAdapter::postAppsStatus() {
  if (datainterface::GetBeaconServer().empty()) return errorutil::Errorf("postAppsStatus", "failed to fetch url");
  std::string apps;
  std::string managedApps;
  {
    // The lock covers building the two texts and is released before the requests, so no network
    // wait happens under it.
    const std::lock_guard lock(reportMutex);
    OrderedJson installed = OrderedJson::array();
    OrderedJson uninstalled = OrderedJson::array();
    OrderedJson managed = OrderedJson::array();
    for (const InstalledAppsStatus& app : appStatus.InstalledApps) {
      installed.push_back({{"name", app.Name},
                           {"app_id", app.AppID},
                           {"build_version_id", app.BuildVersionID},
                           {"version", app.Version},
                           {"size", app.Size},
                           {"dynamic_size", app.DynamicSize},
                           {"user_uuid", app.UserUUID}});
    }
    for (const std::string& app : appStatus.UninstalledApps) uninstalled.push_back({{"app_id", app}});
    for (const ReportedManagedApp& app : managedAppStatus.ManagedAppsInformation) {
      managed.push_back({{"app_id", app.AppID}, {"management_flags", app.ManagementFlags}, {"status", app.Status}});
    }
    apps = jsonutil::Encode(
        OrderedJson{{"installed_apps", std::move(installed)}, {"uninstalled_apps", std::move(uninstalled)}});
    managedApps = jsonutil::Encode(OrderedJson{{"is_list_partial", managedAppStatus.IsListPartial},
                                               {"managed_apps_information", std::move(managed)},
                                               {"checkin_user_uuid", managedAppStatus.CheckinUserUUID}});
  }
  const std::string base = datainterface::GetBeaconServer();
  std::string message = PutStatus(datainterface::AppsStatusURL(), apps, "App Status", "Apps status");
  if (message.empty()) logger::D("Successfully reported apps status; url: {} :: data: {}", base, apps);
  // Sent whether or not the first report was accepted, so one refusal does not hold back the
  // other; both messages end up in one error.
  const std::string managedMessage =
      PutStatus(datainterface::ManagedAppsStatusURL(), managedApps, "Managed App Status", "Managed apps status");
  if (managedMessage.empty()) {
    logger::D("Successfully reported managed apps status; url: {} :: data: {}", base, managedApps);
  } else {
    message += " " + managedMessage;
  }
  if (message.empty()) return {};
  return errorutil::Errorf("postAppStatus, error", "{}", message);
}

}  // namespace dsmClient
