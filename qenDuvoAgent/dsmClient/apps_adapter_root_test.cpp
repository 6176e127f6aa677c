// The apps adapter against the gateway stand-in over HTTPS, on the process store, with an
// application manager that records what it is asked.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/dsmClient/apps_adapter.h"
#include "qenDuvoAgent/dsmClient/resource_device.h"

namespace dsmClient {
namespace {

using application::AppMetaData;
using databaseutil::ManagedAppInfo;
using testing::ActionJSON;
using testing::Apply;
using testing::Json;
using testing::kToken;

// An application record as the server sends it.
Json AppRecord(const std::string& id, const std::string& package, int64_t size = 1024) {
  // The extra pair of braces around the distribution contents makes an array of one object.
  // Version and name derive from the id, so app-1 has version 1.0.app-1 and a mixed-up record is
  // easy to spot.
  return {{"app",
           {{"app_identifier", id},
            {"app_source_type", "Internal"},
            {"name", "App " + id},
            {"package_identifier", package},
            {"version", "1.0." + id},
            {"distribution_contents", {{{"file_type", "LinuxDeb"}, {"size", size}}}}}},
          {"status", {{"code", ""}, {"reason", ""}}}};
}

// Category and status stay empty, and so do the properties unless a test gives some, which is how
// a removal read back from the journal looks.
ActionEntity AppAction(const std::string& uuid, const std::string& action, const std::string& resource,
                       ActionProperties properties = {}) {
  return {.Action = action,
          .Properties = std::move(properties),
          .ResourceType = "APPS",
          .UUID = uuid,
          .ResourceUUID = resource};
}

// Records each record it is given; leaves the row status a test names for the app (none: no
// row) and fails the apps a test names.
class RecordingManager final : public application::IAppManager {
 public:
  std::string GetParsedPackageID(const AppMetaData& record) override { return record.App.parsedPackageID; }
  std::string GetParsedVersion(const AppMetaData& record) override { return record.App.parsedVersion; }
  errorutil::Error Process(AppMetaData record, std::mutex& installLock) override {
    {
      // Every task takes the install lock first and the manager's own second; the same order
      // throughout keeps two tasks from blocking each other.
      const std::lock_guard lock(installLock);  // the one lock of the pass
      const std::lock_guard own(mutex_);
      // Addresses are collected in a set, so a size of 1 proves that all tasks were given the same
      // mutex.
      locks_.insert(&installLock);
      // The name is quoted so that an empty one stays visible in the recorded line.
      seen_.push_back(record.ActionType + " " + record.App.AppIdentifier + " \"" + record.App.Name + "\" " +
                      record.App.PackageIdentifier + " " + record.App.Version);
    }
    // Read by the workers without a lock, so a test has to fill rowStatus and failing before it
    // starts the adapter.
    if (const auto status = rowStatus.find(record.App.AppIdentifier); status != rowStatus.end()) {
      auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::ManagedApps);
      EXPECT_FALSE(err || handle->Initialize());
      // Deleting first lets the new row take the place of one the test stored. For an app without
      // a row the delete must succeed as well, as in the install test.
      EXPECT_FALSE(handle->Delete(record.App.PackageIdentifier));
      EXPECT_FALSE(handle->Insert(ManagedAppInfo{
          .AppID = record.App.AppIdentifier, .PackageID = record.App.PackageIdentifier, .Status = status->second}));
    }
    // The error comes after the row is written, so the adapter can meet a failure and a stored
    // status together.
    return failing.contains(record.App.AppIdentifier) ? errorutil::Error("AppManager.Process: refused")
                                                      : errorutil::Error();
  }

  std::vector<std::string> Seen() {
    const std::lock_guard lock(mutex_);
    // Workers finish in any order; sorting makes the record comparable.
    std::sort(seen_.begin(), seen_.end());
    return seen_;
  }
  size_t Locks() {
    const std::lock_guard lock(mutex_);
    return locks_.size();
  }

  std::map<std::string, std::string> rowStatus;
  std::set<std::string> failing;

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::set<const std::mutex*> locks_;
};

class AppsAdapterTest : public testing::ResourceDevice {
 protected:
  // The cache pass gets no token, which lets a test show that removals do without one. The shared
  // manager stays readable after the adapter is done.
  std::unique_ptr<AppsAdapter> Adapter(bool isCache = false) {
    auto adapter = std::make_unique<AppsAdapter>(isCache ? "" : kToken, isCache);
    adapter->appManager = manager_;
    return adapter;
  }

  // Returns void because ASSERT_FALSE leaves the function with a plain return.
  static void Store(const ManagedAppInfo& row) {
    ASSERT_FALSE(Handle(databaseutil::DBTable::ManagedApps)->Insert(row));
  }

  // The entries of a report list, each as its compact JSON in key order, sorted (tasks
  // finish in any order).
  std::vector<std::string> Entries(const std::string& exchange, const char* list) const {
    std::vector<std::string> entries;
    // Parsed with the ordered type so that dump keeps the key order of the body as sent; at(0)
    // throws if no such report arrived.
    const auto report = nlohmann::ordered_json::parse(gateway_.Bodies(exchange).at(0));
    for (const auto& entry : report[list]) entries.push_back(entry.dump());
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
};

// Follows three records through the query, the manager, the outcomes and both reports.
TEST_F(AppsAdapterTest, InstallsAreFetchedRunUnderOneLockAndReportedTwice) {
  Script({}, {}, {AppRecord("app-1", "pkg-one"), AppRecord("app-2", "pkg-two", 0), AppRecord("app-3", "pkg-three")});
  // Each app leaves a different row status, so the managed-apps report shows that the row is used
  // and translated.
  manager_->rowStatus = {{"app-1", "Managed"}, {"app-2", "DownloadFailed"}, {"app-3", "UserInstalledApp"}};
  // app-2 fails and has a row: its outcome becomes FAILED while its reported status is still
  // DOWNLOAD_FAILED, taken from the row.
  manager_->failing = {"app-2"};
  auto adapter = Adapter();
  // Each outcome reads as action id, action, version and status.
  EXPECT_EQ(Apply(*adapter, {AppAction("a-1", "INSTALL", "app-1"), AppAction("a-2", "INSTALL", "app-2"),
                             AppAction("a-3", "UPGRADE", "app-3")}),
            (std::vector<std::string>{"a-1 INSTALL 1.0.app-1 PROCESSED", "a-2 INSTALL 1.0.app-2 FAILED",
                                      "a-3 UPGRADE 1.0.app-3 PROCESSED"}));
  // One request asks for all three ids, in the key order of the adapter's map.
  EXPECT_EQ(Bodies("apps/query"),
            (std::vector<Json>{{{"access_token", kToken}, {"application_uuids", {"app-1", "app-2", "app-3"}}}}));
  EXPECT_EQ(manager_->Seen(), (std::vector<std::string>{"INSTALL app-1 \"App app-1\" pkg-one 1.0.app-1",
                                                        "INSTALL app-2 \"App app-2\" pkg-two 1.0.app-2",
                                                        "UPGRADE app-3 \"App app-3\" pkg-three 1.0.app-3"}));
  EXPECT_EQ(manager_->Locks(), 1u);

  const std::string user = "\"user_uuid\":\"" + std::string(testing::kUserUUID) + "\"";
  // Compared as text, so the order of the keys is checked too. The failed app-2 is listed as well,
  // with the size 0 its record gave.
  EXPECT_EQ(
      Entries("apps/status", "installed_apps"),
      (std::vector<std::string>{
          R"({"name":"App app-1","app_id":"pkg-one","build_version_id":"","version":"1.0.app-1","size":1024,"dynamic_size":0,)" +
              user + "}",
          R"({"name":"App app-2","app_id":"pkg-two","build_version_id":"","version":"1.0.app-2","size":0,"dynamic_size":0,)" +
              user + "}",
          R"({"name":"App app-3","app_id":"pkg-three","build_version_id":"","version":"1.0.app-3","size":1024,"dynamic_size":0,)" +
              user + "}"}));
  // With no removals the key is still sent, holding an empty array.
  EXPECT_EQ(Bodies("apps/status")[0]["uninstalled_apps"], Json::array());
  // The order is that of the sorted text, which puts pkg-three before pkg-two.
  EXPECT_EQ(Entries("managed-apps/status", "managed_apps_information"),
            (std::vector<std::string>{R"({"app_id":"pkg-one","management_flags":5,"status":"MANAGED"})",
                                      R"({"app_id":"pkg-three","management_flags":5,"status":"USER_INSTALLED_APP"})",
                                      R"({"app_id":"pkg-two","management_flags":5,"status":"DOWNLOAD_FAILED"})"}));
  const Json managed = Bodies("managed-apps/status")[0];
  EXPECT_EQ(managed["is_list_partial"], true);
  EXPECT_EQ(managed["checkin_user_uuid"], testing::kUserUUID);
  // One query and one request for each of the two reports.
  EXPECT_EQ(GatewayRequests().size(), 3u);
}

// Removals come from the stored apps: by package, else (a journaled removal, whose
// properties are gone) by the app's own id, else from the action itself.
TEST_F(AppsAdapterTest, RemovalRecordsComeFromTheStoredApps) {
  Store({.AppID = "app-1", .PackageID = "pkg-one", .Name = "Stored One", .Version = "2.0"});
  Store({.AppID = "app-2", .PackageID = "pkg-two", .Name = "Stored Two", .Version = "3.0"});
  manager_->rowStatus = {{"app-1", "MDMRemoved"}, {"app-2", "MDMRemoved"}};
  // This action names no resource, so its own id a-9 serves as the application id the manager
  // sees.
  manager_->failing = {"a-9"};  // filed under its own id
  auto adapter = Adapter(true);
  // a-1 is found by package and a-2, with no properties, by application id; both take version 2.0
  // or 3.0 from the store. a-3 matches nothing and keeps its own version 8. a-9 has no version,
  // hence the two spaces before FAILED.
  EXPECT_EQ(
      Apply(*adapter,
            {AppAction("a-1", "REMOVE", "app-1", {.PackageIdentifier = "pkg-one"}), AppAction("a-2", "REMOVE", "app-2"),
             AppAction("a-3", "REMOVE", "app-8", {.DisplayName = "Gone", .PackageIdentifier = "pkg-8", .Version = "8"}),
             AppAction("a-9", "REMOVE", "", {.PackageIdentifier = "pkg-9"})}),
      (std::vector<std::string>{"a-1 REMOVE 2.0 PROCESSED", "a-2 REMOVE 3.0 PROCESSED", "a-3 REMOVE 8 PROCESSED",
                                "a-9 REMOVE  FAILED"}));
  EXPECT_EQ(manager_->Seen(),
            (std::vector<std::string>{"REMOVE a-9 \"\" pkg-9 ", "REMOVE app-1 \"Stored One\" pkg-one 2.0",
                                      "REMOVE app-2 \"Stored Two\" pkg-two 3.0", "REMOVE app-8 \"Gone\" pkg-8 8"}));
  EXPECT_TRUE(Bodies("apps/query").empty());  // removals alone need no query
  EXPECT_EQ(Entries("apps/status", "uninstalled_apps"),
            (std::vector<std::string>{R"({"app_id":"pkg-8"})", R"({"app_id":"pkg-9"})", R"({"app_id":"pkg-one"})",
                                      R"({"app_id":"pkg-two"})"}));
  // A row the manager left decides; none left: removed, or failed with the manager.
  EXPECT_EQ(Entries("managed-apps/status", "managed_apps_information"),
            (std::vector<std::string>{R"({"app_id":"pkg-8","management_flags":5,"status":"MDM_REMOVED"})",
                                      R"({"app_id":"pkg-9","management_flags":5,"status":"REMOVE_APPLICATION_FAILED"})",
                                      R"({"app_id":"pkg-one","management_flags":5,"status":"MDM_REMOVED"})",
                                      R"({"app_id":"pkg-two","management_flags":5,"status":"MDM_REMOVED"})"}));
}

// Every one of these fails the whole pass: nothing is run and nothing reported.
TEST_F(AppsAdapterTest, APassWhoseRecordsDoNotAddUpFails) {
  // The gateway holds a single record, which makes both cases with two actions end at 2 actions
  // against 1 record.
  Script({}, {}, {AppRecord("app-1", "pkg-one")});
  const struct {
    const char* name;
    bool cache;
    std::vector<ActionEntity> actions;
    int status;
    std::string error;
  } cases[] = {
      {"an install in the cache pass",
       true,
       {AppAction("a-1", "INSTALL", "app-1")},
       0,
       "getResource: AppsAdapter.getServerAppsResource: empty auth token"},
      {"two actions for one app",
       false,
       {AppAction("a-1", "INSTALL", "app-1"), AppAction("a-2", "UPGRADE", "app-1")},
       0,
       "getResource: failed to fetch all the apps resources"},
      {"fewer records than asked",
       false,
       {AppAction("a-1", "INSTALL", "app-1"), AppAction("a-2", "INSTALL", "app-404")},
       0,
       "getResource: failed to fetch all the apps resources"},
      {"a refused query",
       false,
       {AppAction("a-1", "INSTALL", "app-1")},
       401,
       "getResource: AppsAdapter.getServerAppsResource: invalid http status code 401"},
  };
  for (const auto& c : cases) {
    // The rows with status 0 get past the status check and reach the count check, apart from the
    // cache pass, which stops before the query.
    gateway_.Answer("apps/query", c.status);
    // A new adapter for each row, since records left in Apps by one row would change the count of
    // the next.
    auto adapter = Adapter(c.cache);
    // Only getResource is called; its error text shows which step refused the pass.
    EXPECT_EQ(adapter->getResource(c.actions).Text(), c.error) << c.name;
  }
  EXPECT_TRUE(manager_->Seen().empty());
}

// Unlike the sync's other reports, these two accept 200 only; both are always sent.
TEST_F(AppsAdapterTest, BothReportsAreSentAndOnly200IsAccepted) {
  Script({}, {}, {AppRecord("app-1", "pkg-one")});
  // 204 is a success code in HTTP, so it shows that the check is for 200 itself and not for the
  // whole 2xx range.
  gateway_.Answer("apps/status", 204);
  gateway_.Answer("managed-apps/status", 500);
  auto adapter = Adapter();
  datainterface::testing::LogCapture log;
  // The outcome stays PROCESSED although both reports are refused: reporting does not change what
  // was done to the app.
  EXPECT_EQ(Apply(*adapter, {AppAction("a-1", "INSTALL", "app-1")}),
            (std::vector<std::string>{"a-1 INSTALL 1.0.app-1 PROCESSED"}));
  // Both refusals in one message prove that the second report was sent after the first had been
  // refused.
  EXPECT_NE(log.Text().find("AppsAdapter.process: postAppStatus, error: Apps status - status code: 204 Managed apps "
                            "status - status code: 500"),
            std::string::npos)
      << log.Text();
  // The token went out in the query of this pass, so its absence shows that the logging leaves it
  // out.
  EXPECT_EQ(log.Text().find(kToken), std::string::npos);
}

}  // namespace
}  // namespace dsmClient
