// The profiles adapter against the gateway stand-in over HTTPS, with the process store and the
// profile cache inside the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "commonUtils/cryptoutil/aes.h"
#include "datainterface/storedlists.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/dsmClient/profile_adapter.h"
#include "qenDuvoAgent/dsmClient/resource_device.h"
#include "qenDuvoAgent/profile/profile.h"
#include "qenDuvoAgent/profile/test_payload.h"
#include "tests/support/service_account.h"

namespace dsmClient {
namespace {

namespace fs = std::filesystem;
using testing::ActionJSON;
using testing::Apply;
using testing::Json;
using testing::kCacheDir;
using testing::kDeviceUUID;
using testing::kToken;
using testing::kUserUUID;

// A profile record as the server sends it; a payload told to fail fails in every build.
Json ProfileRecord(const std::string& uuid, int version = 1, bool fail = false) {
  Json payload = {{"PayloadType", profile::testing::kTestPayloadType}, {"data", "d-" + uuid}};
  if (fail) payload["fail"] = "install";
  return {{"unique_key", "id-" + uuid}, {"name", "Profile " + uuid},           {"version", version},
          {"lock_on_device", false},    {"unlock_password", "unlock-" + uuid}, {"uuid", uuid},
          {"payloads", {payload}}};
}

ActionEntity ProfileAction(const std::string& uuid, const std::string& action, const std::string& resource) {
  return {.Action = action, .ResourceType = "PROFILES", .UUID = uuid, .ResourceUUID = resource};
}

class ProfileAdapterTest : public testing::ResourceDevice {
 protected:
  // A fresh adapter of a normal pass (or a cache pass) applying with the test payload type.
  ProfileAdapter Adapter(bool isCache = false) {
    ProfileAdapter adapter(isCache ? "" : kToken, isCache);
    adapter.Kinds = &kinds_;
    return adapter;
  }

  // The cache file of `uuid`, decrypted.
  static Json Cached(const std::string& uuid) {
    auto [text, err] = cryptoutil::AESDecryptString(qentest::ReadFile(std::string(kCacheDir) + "/" + uuid), "");
    EXPECT_FALSE(err) << err.Text();
    return Json::parse(text, nullptr, false);
  }

  static std::vector<std::string> CacheEntries() {
    std::vector<std::string> names;
    if (!fs::exists(kCacheDir)) return names;
    for (const auto& entry : fs::directory_iterator(kCacheDir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> journal_;
  profile::PayloadKinds kinds_ = profile::testing::TestKinds(journal_);
};

// The query carries the run's token, the uuids and the bundle; every record is cached,
// encrypted, until its status is in; a failing profile fails only its own action.
TEST_F(ProfileAdapterTest, TheRecordsAreFetchedCachedAppliedAndReported) {
  Script({}, {ProfileRecord("p-1", 4, true), ProfileRecord("p-2", 2, true)});
  ProfileAdapter adapter = Adapter();
  ASSERT_FALSE(adapter.getResource({ProfileAction("a-1", "INSTALL", "p-1"), ProfileAction("a-2", "UPGRADE", "p-2")}));

  EXPECT_EQ(
      Bodies("profiles/query"),
      (std::vector<Json>{{{"access_token", kToken}, {"profile_uuids", {"p-1", "p-2"}}, {"target", "com.test.agent"}}}));
  EXPECT_EQ(CacheEntries(), (std::vector<std::string>{"p-1", "p-2"}));
  struct stat status {};
  ASSERT_EQ(::stat((std::string(kCacheDir) + "/p-1").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, qentest::ServiceAccountIds().uid);
  ASSERT_EQ(::stat(kCacheDir, &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // One blank per level, the action type written, the secrets only inside the encryption.
  const std::string raw = qentest::ReadFile(std::string(kCacheDir) + "/p-2");
  EXPECT_EQ(raw.find("unlock"), std::string::npos);
  Json expected = ProfileRecord("p-2", 2, true);
  expected["ActionType"] = 1;
  EXPECT_EQ(Cached("p-2"), expected);

  StatusQueue statuses(2);
  adapter.process(statuses);
  EXPECT_EQ(statuses.Receive()->Status, kFailed);
  EXPECT_EQ(statuses.Receive()->Status, kFailed);
  EXPECT_FALSE(statuses.Receive());
  EXPECT_TRUE(CacheEntries().empty());

  const auto reports = Bodies("profiles/status");
  ASSERT_EQ(reports.size(), 1u);
  std::vector<std::string> statusesSent;
  for (const Json& entry : reports[0]["profiles"]) statusesSent.push_back(entry.dump());
  std::sort(statusesSent.begin(), statusesSent.end());
  EXPECT_EQ(statusesSent,
            (std::vector<std::string>{R"({"profile_uuid":"p-1","status":"INSTALL_FAILED","version":4})",
                                      R"({"profile_uuid":"p-2","status":"INSTALL_FAILED","version":2})"}));
  EXPECT_EQ(GatewayRequests().back(), "POST /devicesgateway/users/" + std::string(kUserUUID) + "/devices/" +
                                          std::string(kDeviceUUID) + "/profiles/status");
}

TEST_F(ProfileAdapterTest, InstallsAndRemovalsReachTheProfileEngine) {
  Script({}, {ProfileRecord("p-1", 3), ProfileRecord("p-2", 1, true)});
  ProfileAdapter first = Adapter();
  EXPECT_EQ(Apply(first, {ProfileAction("a-1", "INSTALL", "p-1"), ProfileAction("a-2", "INSTALL", "p-2")}),
            (std::vector<std::string>{"a-1 INSTALL 3 PROCESSED", "a-2 INSTALL 1 FAILED"}));
  std::vector<std::string> stored;
  for (const auto& row : datainterface::GetProfileList().value) stored.push_back(row.ID);
  EXPECT_EQ(stored, std::vector<std::string>{"id-p-1"});

  // A stored profile is removed as stored; one never stored is handed over by its uuid alone.
  ProfileAdapter second = Adapter();
  EXPECT_EQ(Apply(second, {ProfileAction("a-3", "REMOVE", "p-1"), ProfileAction("a-4", "REMOVE", "p-9")}),
            (std::vector<std::string>{"a-3 REMOVE 3 PROCESSED", "a-4 REMOVE 0 PROCESSED"}));
  EXPECT_TRUE(datainterface::GetProfileList().value.empty());
  std::vector<std::string> sent;
  const Json report = Bodies("profiles/status").back();
  for (const Json& entry : report["profiles"]) sent.push_back(entry["status"]);
  EXPECT_EQ(sent, (std::vector<std::string>{"REMOVED", "REMOVED"}));
}

// The test payload, whose installs count how many run at once (each waits a moment for the
// others) instead of running a script: the engine runs scripts one at a time.
class CountingPayload final : public profile::profilePayload {
 public:
  struct Count {
    std::mutex mutex;
    std::condition_variable changed;
    size_t running = 0;
    size_t most = 0;
  };
  explicit CountingPayload(Count& count) : count_(count) {}
  errorutil::Error install(databaseutil::IDBHandleFactory&, profile::configurationTool&) override {
    std::unique_lock lock(count_.mutex);
    count_.most = std::max(count_.most, ++count_.running);
    count_.changed.notify_all();
    count_.changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return count_.running > kProfileWorkers; });
    --count_.running;
    return {};
  }
  void load(const profile::Characteristic& payload) override { inner_.load(payload); }
  std::span<const std::string_view> fieldKeys() const override { return inner_.fieldKeys(); }
  void loadFields(const profile::PayloadFields& fields) override { inner_.loadFields(fields); }
  errorutil::Error remove(databaseutil::IDBHandleFactory& store) override { return inner_.remove(store); }
  errorutil::Error save(std::string_view profileID, databaseutil::IDBHandleFactory& store) override {
    return inner_.save(profileID, store);
  }
  void setupHandler(std::string_view uuid) override { inner_.setupHandler(uuid); }
  errorutil::Error uninstall(bool force, databaseutil::IDBHandleFactory& store,
                             profile::configurationTool& tool) override {
    return inner_.uninstall(force, store, tool);
  }

 private:
  Count& count_;
  profile::testing::TestPayload inner_;
};

// However many profiles a pass holds, only a few are applied at once.
TEST_F(ProfileAdapterTest, ProfilesAreAppliedSideBySideWithinABound) {
  CountingPayload::Count count;
  kinds_ = {{profile::testing::kTestPayloadType,
             {[&count] { return std::make_unique<CountingPayload>(count); },
              [this] { return std::make_unique<profile::testing::JournalTool>(journal_); }}}};
  std::vector<Json> records;
  std::vector<ActionEntity> actions;
  for (int i = 0; i < 10; ++i) {
    const std::string uuid = "p-" + std::to_string(i);
    records.push_back(ProfileRecord(uuid));
    actions.push_back(ProfileAction("a-" + std::to_string(i), "INSTALL", uuid));
  }
  Script({}, records);
  ProfileAdapter adapter = Adapter();
  EXPECT_EQ(Apply(adapter, actions).size(), 10u);
  EXPECT_GT(count.most, 1u);
  EXPECT_LE(count.most, kProfileWorkers);
}

// Every one of these fails the whole pass: nothing is applied and no status is reported.
TEST_F(ProfileAdapterTest, APassWhoseRecordsDoNotAddUpFails) {
  const struct {
    const char* name;
    std::vector<ActionEntity> actions;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"two actions for one profile",
       {ProfileAction("a-1", "INSTALL", "p-1"), ProfileAction("a-2", "UPGRADE", "p-1")},
       0,
       "",
       "getResource: failed to fetch all the profile resources"},
      {"fewer records than asked",
       {ProfileAction("a-1", "INSTALL", "p-1"), ProfileAction("a-2", "INSTALL", "p-404")},
       0,
       "",
       "getResource: failed to fetch all the profile resources"},
      {"204 without a body",
       {ProfileAction("a-1", "INSTALL", "p-1")},
       204,
       "",
       "getResource: ProfileAdapter.getServerProfileResource: invalid JSON at byte 1"},
      {"a refused query",
       {ProfileAction("a-1", "INSTALL", "p-1")},
       403,
       "",
       "getResource: ProfileAdapter.getServerProfileResource: invalid http status code 403"},
      {"a record that is no object",
       {ProfileAction("a-1", "INSTALL", "p-1")},
       200,
       R"(["unlock-secret"])",
       "getResource: ProfileAdapter.getServerProfileResource: a profile record is not a JSON object"},
      {"a removal while no profile is stored",
       {ProfileAction("a-1", "INSTALL", "p-1"), ProfileAction("a-2", "REMOVE", "p-2")},
       0,
       "",
       "getResource: failed to fetch all the profile resources"},
  };
  Script({}, {ProfileRecord("p-1")});
  for (const auto& c : cases) {
    gateway_.Answer("profiles/query", c.status, c.body);
    ProfileAdapter adapter = Adapter();
    EXPECT_EQ(adapter.getResource(c.actions).Text(), c.error) << c.name;
  }
  EXPECT_TRUE(Bodies("profiles/status").empty());
  ProfileAdapter noToken = Adapter(true);
  EXPECT_EQ(noToken.getResource({ProfileAction("a-1", "INSTALL", "p-1")}).Text(),
            "getResource: loadCacheResource: resource local file [" + std::string(kCacheDir) + "/p-1] not found");
}

// The cache pass reads what an interrupted run cached: every record must be there and read.
TEST_F(ProfileAdapterTest, TheCachePassNeedsEveryCachedRecord) {
  Script({}, {ProfileRecord("p-1"), ProfileRecord("p-2")});
  ProfileAdapter fetch = Adapter();
  ASSERT_FALSE(fetch.getResource({ProfileAction("a-1", "INSTALL", "p-1"), ProfileAction("a-2", "INSTALL", "p-2")}));
  ASSERT_EQ(CacheEntries().size(), 2u);
  const std::string saved = qentest::ReadFile(std::string(kCacheDir) + "/p-1");

  // A missing file before a good one shows in the count, a missing last one by itself.
  const std::string lastMissing =
      "getResource: loadCacheResource: resource local file [" + std::string(kCacheDir) + "/p-2] not found";
  for (const auto& [missing, error] :
       {std::pair<std::string, std::string>{"p-1", "getResource: failed to fetch all the profile resources"},
        {"p-2", lastMissing}}) {
    fs::remove(std::string(kCacheDir) + "/" + missing);
    ProfileAdapter cache = Adapter(true);
    EXPECT_EQ(
        cache.getResource({ProfileAction("a-1", "INSTALL", "p-1"), ProfileAction("a-2", "INSTALL", "p-2")}).Text(),
        error);
    qentest::WriteFile(std::string(kCacheDir) + "/" + missing,
                       missing == "p-1" ? saved : cryptoutil::AESEncryptString(ProfileRecord("p-2").dump(), "").value);
  }
  // A file that does not decrypt is deleted.
  qentest::WriteFile(std::string(kCacheDir) + "/p-2", "00ff");
  ProfileAdapter broken = Adapter(true);
  EXPECT_TRUE(broken.getResource({ProfileAction("a-1", "INSTALL", "p-1"), ProfileAction("a-2", "INSTALL", "p-2")}));
  EXPECT_EQ(CacheEntries(), std::vector<std::string>{"p-1"});

  ProfileAdapter cache = Adapter(true);
  ASSERT_FALSE(cache.getResource({ProfileAction("a-1", "UPGRADE", "p-1")}));
  EXPECT_EQ(Cached("p-1")["ActionType"], 1);
  EXPECT_EQ(Bodies("profiles/query").size(), 1u);  // the cache pass never asks the server
}

// A uuid names one file of the cache folder or none: a hostile one fails its own record and
// nothing is written or read outside the folder.
TEST_F(ProfileAdapterTest, AHostileUuidFailsItsRecordOnly) {
  Json dots = ProfileRecord("..");
  Json up = ProfileRecord("../x");
  Script({}, {ProfileRecord("p-1"), dots, up});
  ProfileAdapter adapter = Adapter();
  EXPECT_EQ(Apply(adapter, {ProfileAction("a-1", "INSTALL", "p-1"), ProfileAction("a-2", "INSTALL", ".."),
                            ProfileAction("a-3", "INSTALL", "../x")}),
            (std::vector<std::string>{"a-1 INSTALL 1 PROCESSED", "a-2 INSTALL 1 FAILED", "a-3 INSTALL 1 FAILED"}));
  EXPECT_FALSE(fs::exists("/opt/obrinth/qen-duvo/data/Cache/x"));
  EXPECT_TRUE(CacheEntries().empty());
  EXPECT_EQ(journal_.size(), 1u) << "only the good record reached a payload";

  // In the cache pass such a uuid is a missing file, never a path.
  qentest::WriteFile("/opt/obrinth/qen-duvo/data/Cache/x",
                     cryptoutil::AESEncryptString(ProfileRecord("../x").dump(), "").value);
  ProfileAdapter cache = Adapter(true);
  EXPECT_EQ(cache.getResource({ProfileAction("a-3", "INSTALL", "../x")}).Text(),
            "getResource: loadCacheResource: resource local file [../x] not found");
}

// The cache folder belongs to the service account: a link it plants in place of the folder
// is never followed by root.
TEST_F(ProfileAdapterTest, ALinkPlantedForTheCacheFolderIsNotFollowed) {
  const std::string cacheParent = fs::path(kCacheDir).parent_path();
  ASSERT_TRUE(qentest::MakeServiceAccountFolder(cacheParent));
  qentest::TempDir elsewhere;
  ::chmod(elsewhere.Path().c_str(), 0777);
  const std::string target = elsewhere.Path();
  ASSERT_TRUE(qentest::AsServiceAccount([&] { return ::symlink(target.c_str(), kCacheDir) == 0; }));
  Script({}, {ProfileRecord("p-1", 1, true)});
  ProfileAdapter adapter = Adapter();
  datainterface::testing::LogCapture log;
  EXPECT_EQ(Apply(adapter, {ProfileAction("a-1", "INSTALL", "p-1")}),
            (std::vector<std::string>{"a-1 INSTALL 1 FAILED"}));
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
  EXPECT_NE(log.Text().find("saveProfilePayloadsToCache: "), std::string::npos) << log.Text();

  ASSERT_FALSE(adapter.clean());
  EXPECT_TRUE(fs::is_symlink(kCacheDir));
}

TEST_F(ProfileAdapterTest, AReportTheServerRefusesIsLoggedAndTheOutcomesStillGo) {
  Script({}, {ProfileRecord("p-1", 1, true)});
  gateway_.Answer("profiles/status", 500);
  ProfileAdapter adapter = Adapter();
  datainterface::testing::LogCapture log;
  EXPECT_EQ(Apply(adapter, {ProfileAction("a-1", "INSTALL", "p-1")}),
            (std::vector<std::string>{"a-1 INSTALL 1 FAILED"}));
  EXPECT_NE(log.Text().find("ProfileAdapter.process: postProfileStatus: failed to report profiles status, status: 500"),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(log.Text().find("unlock-"), std::string::npos) << "a record's secrets are never logged";
  EXPECT_EQ(log.Text().find(kToken), std::string::npos);
}

TEST_F(ProfileAdapterTest, CleanEmptiesTheCache) {
  fs::create_directories(kCacheDir);
  qentest::WriteFile(std::string(kCacheDir) + "/p-1", "x");
  ProfileAdapter adapter = Adapter();
  EXPECT_FALSE(adapter.clean());
  EXPECT_TRUE(fs::exists(kCacheDir));
  EXPECT_TRUE(CacheEntries().empty());
}

}  // namespace
}  // namespace dsmClient
