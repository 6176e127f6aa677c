// The sync engine against the gateway stand-in over HTTPS on the process store, with adapters
// that record what they are given.
#include <gtest/gtest.h>

#include <map>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/dsmClient/dsmClient.h"
#include "qenDuvoAgent/dsmClient/handler.h"
#include "qenDuvoAgent/dsmClient/profile_cache.h"
#include "qenDuvoAgent/dsmClient/resource_device.h"

namespace dsmClient {
namespace {

using databaseutil::DSMActionInfo;
using testing::ActionJSON;
using testing::Json;
using testing::kDeviceUUID;
using testing::kUserUUID;

// What the adapters of a run were asked, by everyone who made one.
struct AdapterLog {
  std::vector<std::string> calls;                       // "PROFILES getResource cache token a-1 a-2", "APPS clean"...
  std::map<std::string, errorutil::Error> fetchErrors;  // by type name
  std::string version = "7";                            // what outcomes carry
};

class RecordingAdapter final : public iAdapter {
 public:
  RecordingAdapter(AdapterLog& log, resourceType type, std::string token, bool isCache)
      : log_(log), type_(String(type)), token_(std::move(token)), isCache_(isCache) {}
  bool checkIfRestartRequired() override { return true; }
  errorutil::Error clean() override {
    log_.calls.push_back(type_ + " clean");
    return {};
  }
  errorutil::Error getResource(const std::vector<ActionEntity>& actions) override {
    std::string line = type_ + " getResource" + (isCache_ ? " cache" : "") + " token=" + token_;
    for (const auto& action : actions) line += " " + action.UUID;
    log_.calls.push_back(line);
    actions_ = actions;
    const auto err = log_.fetchErrors.find(type_);
    return err == log_.fetchErrors.end() ? errorutil::Error() : err->second;
  }
  void process(StatusQueue& statuses) override {
    // An action whose resource is "fail" fails; every outcome carries the log's version.
    for (const auto& action : actions_) {
      statuses.Send({.action = action.Action,
                     .resourceUUID = action.UUID,
                     .version = log_.version,
                     .ActionUUID = {},
                     .Status = action.ResourceUUID == "fail" ? kFailed : kProcessed});
    }
    statuses.Close();
  }

 private:
  AdapterLog& log_;
  std::string type_;
  std::string token_;
  bool isCache_;
  std::vector<ActionEntity> actions_;
};

class ResourceSync : public testing::ResourceDevice {
 protected:
  errorutil::Result<bool> Run() {
    ActionsHandler handler;
    handler.makeAdapter = [this](resourceType type, const std::string& token, bool isCache) {
      return std::make_unique<RecordingAdapter>(log_, type, token, isCache);
    };
    return handler.SyncEntitlement();
  }

  // "action_uuid status" of every report, in order.
  std::vector<std::vector<std::string>> Reports() const {
    std::vector<std::vector<std::string>> reports;
    for (const Json& body : Bodies("outcomes")) {
      auto& report = reports.emplace_back();
      for (const Json& outcome : body["actions_status"]) {
        report.push_back(outcome["action_uuid"].get<std::string>() + " " + outcome["action_status"].get<std::string>());
      }
    }
    return reports;
  }

  AdapterLog log_;
};

TEST_F(ResourceSync, ARunFetchesJournalsAppliesByTypeAndReports) {
  Script({ActionJSON("a-1", "PROFILES", "INSTALL", "p-1", {{"version", "0"}}),
          ActionJSON("a-2", "APPS", "REMOVE", "fail", {{"version", "3"}}),
          ActionJSON("a-3", "PROFILES", "REMOVE", "p-3"), ActionJSON("a-4", "profiles", "INSTALL", "p-4")});
  auto [restart, err] = Run();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(restart);  // whatever the adapters say

  EXPECT_EQ(GatewayRequests(), (std::vector<std::string>{
                                   "GET /devicesgateway/devices/" + std::string(kDeviceUUID) + "/actions",
                                   "PATCH /devicesgateway/devices/" + std::string(kDeviceUUID) + "/actions-status"}));
  const auto requests = Server().Requests();
  EXPECT_EQ(requests[0].query,
            "user_uuid=" + std::string(kUserUUID) +
                "&action_category=resource_action,admin_action&resource_type=profiles,apps&device_type=LINUX");
  EXPECT_EQ(requests[0].Header("Accept"), "application/json;version=2");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");

  // The empty journal is wiped first; the token reaches the adapters of the run, types in order.
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"PROFILES clean", "APPS clean",
                                                  "PROFILES getResource token=gateway-access-token a-1 a-3",
                                                  "APPS getResource token=gateway-access-token a-2"}));
  // The lower-case type is never applied or reported; it stays pending until the next wipe.
  EXPECT_EQ(Reports(), (std::vector<std::vector<std::string>>{{"a-1 PROCESSED", "a-2 FAILED", "a-3 PROCESSED"}}));
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], (DSMActionInfo{.ActionUUID = "a-4",
                                       .ResourceUUID = "p-4",
                                       .ActionType = "INSTALL",
                                       .ActionCategory = "RESOURCE_ACTION",
                                       .Version = "",
                                       .ResourceType = "profiles",
                                       .Status = "",
                                       .VarData = ""}));
  EXPECT_EQ(gateway_.Pending(kDeviceUUID), 1u);
}

TEST_F(ResourceSync, WithoutAppManagementAppActionsAreJournaledButNeitherAppliedNorReported) {
  Set(databaseutil::DBTable::FeatureFlag, "AppManagement", int64_t{0});
  Script({ActionJSON("a-1", "PROFILES", "INSTALL", "p-1"), ActionJSON("a-2", "APPS", "INSTALL", "app-2")});
  ASSERT_FALSE(Run().err);
  EXPECT_TRUE(Server().Requests()[0].query.ends_with("&resource_type=profiles&device_type=LINUX"));
  EXPECT_EQ(log_.calls,
            (std::vector<std::string>{"PROFILES clean", "PROFILES getResource token=gateway-access-token a-1"}));
  EXPECT_EQ(Reports(), (std::vector<std::vector<std::string>>{{"a-1 PROCESSED"}}));
  ASSERT_EQ(Journal().size(), 1u);
  EXPECT_EQ(Journal()[0].ActionUUID, "a-2");
}

TEST_F(ResourceSync, AFailedFetchOfOneTypeFailsItsActionsAndTheOtherTypeGoesOn) {
  log_.fetchErrors["PROFILES"] = errorutil::Error("getResource: failed to fetch all the profile resources");
  Script({ActionJSON("a-1", "PROFILES", "INSTALL", "p-1"), ActionJSON("a-2", "PROFILES", "INSTALL", "p-2"),
          ActionJSON("a-3", "APPS", "INSTALL", "app-3")});
  datainterface::testing::LogCapture log;
  ASSERT_FALSE(Run().err);
  EXPECT_EQ(Reports(), (std::vector<std::vector<std::string>>{{"a-1 FAILED", "a-2 FAILED", "a-3 PROCESSED"}}));
  EXPECT_TRUE(Journal().empty());
  EXPECT_NE(log.Text().find("SyncEntitlement: failure occurred while processing resource actions, error "
                            "processResourceActions: getResource: failed to fetch all the profile resources"),
            std::string::npos)
      << log.Text();
}

// Crash survival: actions journaled by a run that never finished are applied from the cache
// with no token, reported once with any outcome left unreported, and the journal emptied.
TEST_F(ResourceSync, TheNextRunFinishesWhatAnEarlierOneLeft) {
  Journal({.ActionUUID = "a-1", .ResourceUUID = "p-1", .ActionType = "INSTALL", .ResourceType = "PROFILES"});
  Journal({.ActionUUID = "a-2", .ResourceUUID = "app-2", .ActionType = "REMOVE", .ResourceType = "APPS"});
  Journal({.ActionUUID = "a-0",
           .ResourceUUID = "p-0",
           .ActionType = "INSTALL",
           .ResourceType = "PROFILES",
           .Status = "FAILED"});
  auto [restart, err] = Run();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(log_.calls,
            (std::vector<std::string>{"PROFILES getResource cache token= a-1", "APPS getResource cache token= a-2",
                                      "PROFILES clean", "APPS clean"}));
  EXPECT_EQ(Reports(), (std::vector<std::vector<std::string>>{{"a-1 PROCESSED", "a-2 PROCESSED", "a-0 FAILED"}}));
  EXPECT_TRUE(Journal().empty());
}

// A report the server refuses keeps the outcomes; the next run sends them once more, then
// the journal is emptied whatever that report's fate.
TEST_F(ResourceSync, ARefusedReportIsSentAgainOnceByTheNextRun) {
  Script({ActionJSON("a-1", "PROFILES", "INSTALL", "p-1", {{"version", "0"}}),
          ActionJSON("a-2", "PROFILES", "INSTALL", "p-2", {{"version", "3"}})});
  gateway_.Answer("outcomes", 500, R"({"message":"busy"})");
  auto [restart, err] = Run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "postActionsStatus: failed to report action status, url: " +
                            Server().URL("/devicesgateway/devices/") + kDeviceUUID +
                            "/actions-status?user-uuid=" + kUserUUID + " status: 500 response: {\"message\":\"busy\"}");
  // A version "0" takes the adapter's; another stays.
  std::map<std::string, std::string> versions;
  for (const auto& row : Journal()) versions[row.ActionUUID] = row.Status + " " + row.Version;
  EXPECT_EQ(versions, (std::map<std::string, std::string>{{"a-1", "PROCESSED 7"}, {"a-2", "PROCESSED 3"}}));

  gateway_.Answer("outcomes", 0);
  gateway_.Answer("actions", 204);
  log_.calls.clear();
  ASSERT_FALSE(Run().err);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"PROFILES clean", "APPS clean"}));  // nothing pending to apply
  EXPECT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports()[1], Reports()[0]);
  EXPECT_TRUE(Journal().empty());

  ASSERT_FALSE(Run().err);
  EXPECT_EQ(Reports().size(), 2u);  // sent once again, not twice
}

TEST_F(ResourceSync, ARunThatGetsNoActionsChangesNothing) {
  const struct {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"204", 204, ""}, {"200 without a body", 200, ""}, {"an empty list", 200, R"({"token":"t","actions":[]})"}};
  for (const auto& c : cases) {
    gateway_.Answer("actions", c.status, c.body);
    auto [restart, err] = Run();
    EXPECT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_FALSE(restart);
    EXPECT_TRUE(Journal().empty()) << c.name;
  }
  EXPECT_TRUE(Bodies("outcomes").empty());
}

// A refused token, a failure page or a reply that does not read ends the run before
// anything is journaled or applied; the reply's text never reaches the error or the log.
TEST_F(ResourceSync, AFetchThatFailsEndsTheRunWithNothingApplied) {
  const std::string url = Server().URL("/devicesgateway/devices/") + kDeviceUUID + "/actions?user_uuid=" + kUserUUID +
                          "&action_category=resource_action,admin_action&resource_type=profiles,apps&device_type=LINUX";
  const struct {
    int status;
    const char* body;
    std::string error;
  } cases[] = {
      {401, R"({"message":"invalid token"})",
       "SyncEntitlement: getDifferentialActions: invalid http status code 401: url:" + url},
      {200, R"({"token":"secret-token","actions":[{"action_uuid":)",
       "SyncEntitlement: getDifferentialActions: invalid JSON at byte 51"},
      {200, R"({"token":"secret-token","actions":"secret-token"})",
       "SyncEntitlement: getDifferentialActions: actions is not a JSON array"},
  };
  for (const auto& c : cases) {
    gateway_.Answer("actions", c.status, c.body);
    datainterface::testing::LogCapture log;
    auto [restart, err] = Run();
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_FALSE(restart);
    EXPECT_EQ(log.Text().find("secret"), std::string::npos) << log.Text();
    EXPECT_TRUE(Journal().empty());
  }
  EXPECT_EQ(log_.calls.size(), 2u * std::size(cases));  // only the wipes
}

TEST_F(ResourceSync, WithoutAServerTheFetchFails) {
  ASSERT_FALSE(Handle(databaseutil::DBTable::AgentSettings)->Delete("Beacon.Server"));
  auto [restart, err] = Run();
  EXPECT_EQ(err.Text(), "SyncEntitlement: getDifferentialActions: empty url");
  EXPECT_FALSE(restart);
}

// The entry point the agent's job calls, with the real adapters: one profile and one app
// action (a real .deb, installed by apt-get) from fetch to the emptied journal, every request
// and body. The profile's outcome follows what the profile engine makes of it.
TEST_F(ResourceSync, AFullRunWithTheRealAdaptersEndsWithAnEmptyJournal) {
  constexpr char kProfile[] = "3f0c2a4e-5b6d-4c7e-8f90-a1b2c3d4e5f6";
  constexpr char kApp[] = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
  const Json profileRecord = {
      {"unique_key", "profile-id"},
      {"name", "Office"},
      {"version", 2},
      {"lock_on_device", false},
      {"unlock_password", "unlock-secret"},
      {"uuid", kProfile},
      {"payloads",
       {{{"PayloadType", "com.skelmar.linux.configuration"}, {"Name", "motd"}, {"InstallManifest", "bm90aGluZw=="}}}}};
  const std::string deb = qentest::BuildDeb("qen-test-hello", "1.0");
  const Json appRecord = {{"app",
                           {{"app_identifier", kApp},
                            {"app_source_type", "Internal"},
                            {"name", "Hello"},
                            {"package_identifier", "qen-test-hello"},
                            {"version", "1.0"},
                            {"distribution_contents",
                             {{{"file_type", "LinuxDeb"},
                               {"size", 4},
                               {"sources", {{{"Url", "/blobs/hello.deb"}}}}}}}}},
                          {"status", {{"code", ""}, {"reason", ""}}}};
  Script(
      {ActionJSON("act-profile", "PROFILES", "INSTALL", kProfile, {{"version", "2"}}),
       ActionJSON("act-app", "APPS", "INSTALL", kApp, {{"version", "1.0"}, {"package_identifier", "qen-test-hello"}})},
      {profileRecord}, {appRecord});
  installers_.Put("/blobs/hello.deb", deb);
  datainterface::testing::LogCapture log;
  auto [restart, err] = SyncEntitlement();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(restart);

  const std::string device = std::string("/devicesgateway/devices/") + kDeviceUUID;
  std::vector<std::string> requests = GatewayRequests();
  EXPECT_EQ(requests,
            (std::vector<std::string>{
                "GET " + device + "/actions", "POST " + device + "/profiles/query",
                "POST /devicesgateway/users/" + std::string(kUserUUID) + "/devices/" + kDeviceUUID + "/profiles/status",
                "POST " + device + "/apps/query", "PUT " + device + "/apps/status",
                "PUT " + device + "/managed-apps/status", "PATCH " + device + "/actions-status"}));
  EXPECT_EQ(Bodies("profiles/query")[0],
            (Json{{"access_token", testing::kToken}, {"profile_uuids", {kProfile}}, {"target", "com.test.agent"}}));
  EXPECT_EQ(Bodies("apps/query")[0], (Json{{"access_token", testing::kToken}, {"application_uuids", {kApp}}}));

  // Each outcome agrees with what the adapter told the server about its resource.
  const Json profileStatus = Bodies("profiles/status")[0]["profiles"][0];
  EXPECT_EQ(profileStatus["profile_uuid"], kProfile);
  EXPECT_EQ(profileStatus["version"], 2);
  const Json managedApp = Bodies("managed-apps/status")[0]["managed_apps_information"][0];
  EXPECT_EQ(managedApp["app_id"], "qen-test-hello");
  EXPECT_EQ(Bodies("apps/status")[0]["installed_apps"][0]["app_id"], "qen-test-hello");
  const std::string profileOutcome = profileStatus["status"] == "INSTALL_SUCCESSFUL" ? "PROCESSED" : "FAILED";
  const std::string appOutcome = managedApp["status"] == "MANAGED" ? "PROCESSED" : "FAILED";
  EXPECT_EQ(Reports(),
            (std::vector<std::vector<std::string>>{{"act-profile " + profileOutcome, "act-app " + appOutcome}}));
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(gateway_.Pending(kDeviceUUID), 0u);
  // The token and the records' secrets never reach the log.
  EXPECT_EQ(log.Text().find(testing::kToken), std::string::npos);
  EXPECT_EQ(log.Text().find("unlock-secret"), std::string::npos);
}

// Crash survival with the real adapters: a run stopped after journaling left two pending
// actions and the profile's cache file; the next run applies them from there with no token,
// reports once and leaves nothing behind. The journaled removal has lost its package
// identifier and still finds its app by the app's own id.
TEST_F(ResourceSync, AfterAStopTheNextRunAppliesFromTheCacheAndReportsOnce) {
  databaseutil::ProfileInfo cached{.ID = "profile-id", .Name = "Office", .Version = 3, .UUID = "p-1"};
  cached.Payloads = {Json{{"PayloadType", "com.skelmar.linux.configuration"}, {"Name", "motd"}}};
  ASSERT_FALSE(WriteCachedProfile(cached));
  Journal({.ActionUUID = "act-1", .ResourceUUID = "p-1", .ActionType = "INSTALL", .ResourceType = "PROFILES"});
  Journal({.ActionUUID = "act-2", .ResourceUUID = "app-2", .ActionType = "REMOVE", .ResourceType = "APPS"});
  ASSERT_FALSE(
      Handle(databaseutil::DBTable::ManagedApps)
          ->Insert(databaseutil::ManagedAppInfo{
              .AppID = "app-2", .PackageID = "pkg-two", .Name = "Two", .Version = "2.0", .Status = "Managed"}));
  gateway_.Answer("actions", 204);
  ASSERT_FALSE(SyncEntitlement().err);

  EXPECT_TRUE(Bodies("profiles/query").empty());
  EXPECT_TRUE(Bodies("apps/query").empty());
  ASSERT_EQ(Bodies("profiles/status").size(), 1u);
  EXPECT_EQ(Bodies("profiles/status")[0]["profiles"][0]["profile_uuid"], "p-1");
  EXPECT_EQ(Bodies("apps/status")[0]["uninstalled_apps"], (Json{{{"app_id", "pkg-two"}}}));
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].size(), 2u);
  EXPECT_TRUE(Journal().empty());
  EXPECT_FALSE(std::filesystem::exists(std::string(testing::kCacheDir) + "/p-1"));

  ASSERT_FALSE(SyncEntitlement().err);
  EXPECT_EQ(Reports().size(), 1u);
}

}  // namespace
}  // namespace dsmClient
