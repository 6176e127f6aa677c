// The record-table readers and the feature flags over the process store, inside the sandbox.
#include <gtest/gtest.h>

#include "datainterface/featureflags.h"
#include "datainterface/storedlists.h"
#include "datainterface/storetest.h"

namespace datainterface {
namespace {

using databaseutil::DBTable;

// Adds the four record tables to those the base fixture empties, so that each test starts without
// rows left by an earlier one.
class StoredLists : public testing::StoreTest {
 protected:
  void SetUp() override {
    testing::StoreTest::SetUp();
    // A skip in the base SetUp returns from that function only. Without this check the loop would
    // go on to empty tables outside the sandbox.
    if (IsSkipped()) return;
    for (auto table : {DBTable::Profile, DBTable::TaskHistory, DBTable::Sensor, DBTable::ManagedApps}) {
      ASSERT_FALSE(Handle(table)->Remove());
    }
  }
};

// An empty table has to be reported as an error, not as a successful empty list. The list readers
// are compared with the full message; for the single task only the start is checked, where the
// store names Read instead of ReadAll.
TEST_F(StoredLists, EmptyTablesAreErrorsWithBothPrefixes) {
  constexpr char kEmpty[] = "dbHandler.ReadAll: query did not return any value or value is null";
  const auto profiles = GetProfileList();
  EXPECT_TRUE(profiles.value.empty());
  EXPECT_EQ(profiles.err.Text(), std::string("datainterface.GetProfileList: getProfileList: ") + kEmpty);
  EXPECT_EQ(GetSensorDefinitions().err.Text(),
            std::string("datainterface.GetSensorDefinitions: getSensorDefinitions: ") + kEmpty);
  EXPECT_EQ(GetManagedAppList().err.Text(),
            std::string("datainterface.GetManagedAppList: getManagedAppList: ") + kEmpty);
  const auto task = GetTaskHistory("qen_sensorSync");
  EXPECT_EQ(task.value, databaseutil::TaskInfo{});
  EXPECT_TRUE(task.err.Text().starts_with("datainterface.GetTaskHistory: getTaskHistory: dbHandler.Read: "))
      << task.err.Text();
}

TEST_F(StoredLists, RowsComeBackInTableOrder) {
  // The row inserted first has the higher ID, "p2" before "p1", so a reader that sorted by ID
  // would fail the comparison below.
  const databaseutil::ProfileInfo first{
      .ID = "p2", .Name = "Second id, first row", .Version = 3, .UUID = "u2"};
  const databaseutil::ProfileInfo second{
      .ID = "p1", .Name = "Wi-Fi", .Version = 1, .AllowRemoval = true, .UUID = "u1"};
  auto profiles = Handle(DBTable::Profile);
  ASSERT_FALSE(profiles->Insert(first));
  ASSERT_FALSE(profiles->Insert(second));
  auto [list, err] = GetProfileList();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(list, (std::vector<databaseutil::ProfileInfo>{first, second}));

  const databaseutil::ManagedAppInfo app{
      .AppID = "a1", .PackageID = "nano", .Name = "nano", .Status = "Managed"};
  ASSERT_FALSE(Handle(DBTable::ManagedApps)->Insert(app));
  EXPECT_EQ(GetManagedAppList().value, std::vector<databaseutil::ManagedAppInfo>{app});

  const databaseutil::SensorDef sensor{
      .UUID = "s1", .Versionuuid = "v1", .Name = "disk", .Triggertype = "Schedule"};
  ASSERT_FALSE(Handle(DBTable::Sensor)->Insert(sensor));
  auto [sensors, sensorErr] = GetSensorDefinitions();
  ASSERT_FALSE(sensorErr) << sensorErr.Text();
  // Fatal on a wrong size, because the next line indexes the first element.
  ASSERT_EQ(sensors.size(), 1u);
  EXPECT_EQ(sensors[0].Name, "disk");

  const databaseutil::TaskInfo task{"qen_sensorSync", 60, 1700000000, 1700003600, 1, "tx-1"};
  ASSERT_FALSE(Handle(DBTable::TaskHistory)->Insert(task));
  // The lookup key is the task name given as the first field of the inserted record.
  EXPECT_EQ(GetTaskHistory("qen_sensorSync").value, task);
}

// Without a stored override the built-in state applies, as for RemoteManagement. With one, 0
// disables and any other number, -1 included, enables. An unknown name stays disabled even with 1
// stored, and names are case-sensitive, so "samplecollection" is unknown.
TEST_F(StoredLists, FeatureStateFromTheTableAndTheStoredOverrides) {
  const struct {
    const char* name;
    std::optional<int64_t> stored;
    bool enabled;
  } cases[] = {
      {"SampleCollection", std::nullopt, true},
      {"SampleCollection", 0, false},
      {"SampleCollection", 7, true},
      {"SampleCollection", -1, true},
      {"AppManagement", 0, false},
      {"RemoteManagement", std::nullopt, true},
      {"NotAFeature", 1, false},
      {"samplecollection", 1, false},
      {"", 1, false},
  };
  for (const auto& c : cases) {
    // Removes the override of the previous case; otherwise a repeated name such as
    // SampleCollection could see an old value.
    ASSERT_FALSE(Handle(DBTable::FeatureFlag)->Remove());
    // The empty name is never written to the table, so its case only checks the lookup of "".
    if (c.stored && *c.name != 0) Set(DBTable::FeatureFlag, c.name, *c.stored);
    // The -99 appears only in the failure message, where it marks a case without an override.
    EXPECT_EQ(IsFeatureEnabled(c.name), c.enabled) << c.name << " " << c.stored.value_or(-99);
  }
}

// Both lookups return false, and only the error tells them apart: AppManagement has a stored 0 and
// no error, while SampleCollection has no row and reports the failed read. A caller must therefore
// check the error before taking false as "switched off".
TEST_F(StoredLists, OverrideStatusThroughAGivenHandle) {
  Set(DBTable::FeatureFlag, "AppManagement", int64_t{0});
  auto handle = Handle(DBTable::FeatureFlag);
  auto [off, err] = getOverrideFeatureFlagStatus(*handle, "AppManagement");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_FALSE(off);
  auto [none, noneErr] = getOverrideFeatureFlagStatus(*handle, "SampleCollection");
  EXPECT_FALSE(none);
  EXPECT_TRUE(noneErr.Text().starts_with("getOverrideFeatureFlagStatus: dbHandler.Read: ")) << noneErr.Text();
}

}  // namespace
}  // namespace datainterface
