// The reporting commands as the installed program prints them, on fixture stores in the sandbox.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qenDuvoUtil/testing/tool_fixture.h"
#include "tests/support/files.h"

namespace qenduvoutil::testing {
namespace {

using databaseutil::DBTable;

// ExpectReports compares this text byte for byte, so a fixture must hold the final newline and, in
// the pretty form, the tabs that the tool prints.
std::string Expected(const std::string& name) {
  return qentest::ReadFile(std::string(QEN_SOURCE_DIR) + "/qenDuvoUtil/testdata/status/" + name);
}

// EnrolledStore fills the tables that the enrolled fixtures describe. Tests about empty or partial
// tables call Enroll and insert their own rows instead, because any extra row would change the
// exact output.
class StatusTest : public ToolTest {
 protected:
  // An enrolled device with its enrollment records, profiles and managed apps.
  void EnrolledStore() {
    Enroll();
    Setting("Beacon.UseSSL", "1");
    auto data = Handle(DBTable::GenericData);
    // Insert returns an error that is true on failure, so EXPECT_FALSE means the row was stored.
    // The group name carries <, > and & to pin how the report writes characters that JSON encoders
    // may escape.
    EXPECT_FALSE(data->Insert(databaseutil::KeyValue{"CurrentGroupID", std::string("Sales <EMEA> & Co")}));
    EXPECT_FALSE(data->Insert(databaseutil::KeyValue{"CurrentUser", std::string("alice")}));
    auto profiles = Handle(DBTable::Profile);
    // Three rows are stored but AgentSettings is the settings document, which profileStatus drops
    // when other profiles exist. Version 0 on the last row covers a version that a record may
    // leave out.
    for (const auto& [id, name, version] : std::vector<std::tuple<std::string, std::string, int32_t>>{
             {"p0", "AgentSettings", 4}, {"p1", "Wi-Fi/Office/1f2e", 3}, {"p2", "Certificates", 0}}) {
      databaseutil::ProfileInfo profile;
      profile.ID = id;
      profile.Name = name;
      profile.Version = version;
      EXPECT_FALSE(profiles->Insert(profile));
    }
    auto apps = Handle(DBTable::ManagedApps);
    // This app is stored as Managed although its package is absent, which gives the scan a record
    // to change. The second one already has a failed status and no version, so it covers an empty
    // text.
    databaseutil::ManagedAppInfo gone{.AppID = "a1", .PackageID = "zed-package-not-installed", .Name = "Zed Editor",
                                      .Version = "1.2.0", .Status = "Managed"};
    databaseutil::ManagedAppInfo failed{.AppID = "a2", .PackageID = "zed-other", .Name = "Notes",
                                        .Status = "RemoveApplicationFailed"};
    EXPECT_FALSE(apps->Insert(gone));
    EXPECT_FALSE(apps->Insert(failed));
  }

  struct Report {
    std::vector<std::string> args;
    std::string fixture;
  };
  void ExpectReports(const std::vector<Report>& reports, const RunOptions& options = {}) {
    for (const Report& report : reports) {
      // The trace puts the arguments into a failure message; without it, a mismatch inside the
      // loop would not say which command line caused it.
      SCOPED_TRACE(::testing::PrintToString(report.args));
      const ToolRun run = Tool(report.args, options);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, Expected(report.fixture));
      EXPECT_EQ(run.err, "");
    }
  }
};

// The store stays the same throughout, so equal fixtures show equal behaviour: --enroll wins when
// --profile is given as well, and -v before the command adds nothing to either output stream.
TEST_F(StatusTest, EnrolledDeviceReportsInBothForms) {
  EnrolledStore();
  ExpectReports({
      {{"status"}, "enrolled.json"},
      {{"status", "--enroll", "--profile"}, "enrolled.json"},
      {{"-v", "status"}, "enrolled.json"},
      {{"status", "--pretty"}, "enrolled_pretty.json"},
      {{"status", "--profile"}, "profiles.json"},
      {{"status", "--profile", "--pretty"}, "profiles_pretty.json"},
      // The scan marks the app whose package is gone before the report.
      {{"status", "--app"}, "apps.json"},
      {{"status", "--app", "--pretty"}, "apps_pretty.json"},
  });
}

// Without enrollment, --enroll and --featureflag still exit with 0, while plain status, --profile
// and --app all stop with the same message.
TEST_F(StatusTest, NotEnrolledDeviceReportsOnlyEnrollmentPrerequisitesAndFlags) {
  ExpectReports({
      {{"status", "--enroll"}, "not_enrolled.json"},
      {{"status", "--enroll", "--pretty"}, "not_enrolled_pretty.json"},
      {{"status", "--featureflag"}, "featureflags.json"},
  });
  ExpectFailures({{{"status"}, "status: Device not enrolled\n"},
                  {{"status", "--profile"}, "status: Device not enrolled\n"},
                  {{"status", "--app", "--pretty"}, "status: Device not enrolled\n"}});

  // Six prerequisites in their order, found or not on this host; osquery is optional.
  const ToolRun run = Tool({"status", "--dependency"}, AsServiceAccount());
  EXPECT_EQ(run.status, 0) << run.err;
  const auto report = nlohmann::json::parse(run.out);
  // The assertion ends the test on a wrong count, before the loop reads members of entries that
  // may not be there.
  ASSERT_EQ(report.size(), 6u);
  std::vector<std::string> names;
  for (const auto& entry : report) {
    names.push_back(entry["name"]);
    EXPECT_EQ(entry["priority"], entry["name"] == "osquery" ? "Optional" : "Required");
    // The test cannot know which packages the host has, so either state passes; only names, order
    // and priorities are fixed.
    EXPECT_THAT(std::string(entry["state"]), ::testing::AnyOf("Installed", "Not Installed"));
  }
  // The sixth name varies because distributions package the NSS tools under different names, and
  // exactly one of the three is expected.
  EXPECT_THAT(names, ::testing::ElementsAre("ruby", "puppet", "osquery", "network-manager", "ca-certificates",
                                            ::testing::AnyOf("libnss3-tools", "nss-tools", "mozilla-nss-tools")));
}

// The failing profile report has to run before the settings row is inserted, since that single row
// turns the error into a successful report.
TEST_F(StatusTest, EmptyAndSettingsOnlyTables) {
  Enroll();
  ExpectFailures({{{"status", "--profile"},
                   "status: failed to collect profile status, Please check the logs under /var/log/qen-duvo\n"}});
  databaseutil::ProfileInfo settings;
  settings.ID = "p0";
  settings.Name = "AgentSettings";
  EXPECT_FALSE(Handle(DBTable::Profile)->Insert(settings));
  const ToolRun profiles = Tool({"status", "--profile"});
  // The settings document alone still yields one record, so the list is not empty and ListJSON
  // prints an array holding an empty object, not null.
  EXPECT_EQ(profiles.out, "[{}]\n");
  const ToolRun prettyProfiles = Tool({"status", "--profile", "--pretty"});
  EXPECT_EQ(prettyProfiles.out, "[\n\t{}\n]\n");
  const ToolRun apps = Tool({"status", "--app"});
  EXPECT_EQ(apps.status, 0);
  // An empty app table is no error, unlike an empty profile table: ListJSON turns the empty list
  // into null and the exit status stays 0.
  EXPECT_EQ(apps.out, "null\n");
}

TEST_F(StatusTest, FeatureFlagCommandSwitchesAFlagTheReportShows) {
  const ToolRun off = Tool({"featureflag", "--name", "SampleCollection", "--disable"});
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out,
            "successfully disabled SampleCollection feature flag\n"
            "Duvo restart is required for the Feature Flag change to take effect. Use command: sudo qenDuvoUtil "
            "service --restart\n");
  // The report comes from a new run of the tool, so it can show false only if the first run stored
  // the override.
  EXPECT_THAT(Tool({"status", "--featureflag"}).out, ::testing::HasSubstr(R"({"name":"SampleCollection","status":false})"));
  // With both switches given, --enable wins over --disable.
  const ToolRun on = Tool({"featureflag", "--name", "SampleCollection", "--enable", "--disable"});
  // Only the text before the first newline is compared, which leaves out the restart notice
  // already checked above.
  EXPECT_EQ(on.out.substr(0, on.out.find('\n')), "successfully enabled SampleCollection feature flag");
  // Enabling the flag again brings back the fixture of a device without overrides, so
  // SampleCollection is on by default.
  EXPECT_EQ(Tool({"status", "--featureflag"}).out, Expected("featureflags.json"));

  // Flag names are case-sensitive, and a valid name without --enable or --disable is refused as an
  // invalid argument.
  ExpectFailures({
      {{"featureflag", "--enable"}, "FeatureFlag: empty feature flag name\n"},
      {{"featureflag", "--name", "samplecollection", "--enable"}, "FeatureFlag: invalid feature flag samplecollection\n"},
      {{"featureflag", "--name", "RemoteManagement"}, "featureflag: invalid argument\n"},
      {{"featureflag", "--name", "RemoteManagement", "--status"}, "featureflag: invalid argument\n"},
  });
  ExpectFailures({{{"featureflag", "--name", "RemoteManagement", "--enable"},
                   "FeatureFlag: Requires superuser (root) permissions to run. Please run the command with 'sudo' or "
                   "as the root user.\n"}},
                 AsServiceAccount());
}

// A store the user may read but not write is read; one that is there but cannot be opened is
// never reported as a device without enrollment or with the default flags: status names the
// cause and fails. The prerequisites need no store.
TEST_F(StatusTest, AStoreThatCanOnlyBeReadIsReadAndOneThatCannotBeOpenedFailsWithItsCause) {
  const std::string store = std::string(kHome) + "/data/AgentData.db";
  EnrolledStore();
  // Owner root with mode 0644 lets the service account read the store but not write it. The rows
  // must be in place before this, as the report is compared with the full fixture.
  ASSERT_EQ(chown(store.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(store.c_str(), 0644), 0);
  ExpectReports({{{"status", "--enroll"}, "enrolled.json"}}, AsServiceAccount());

  // Mode 0600 takes the read permission away too, so the same command now has to fail with the
  // system's reason.
  ASSERT_EQ(chmod(store.c_str(), 0600), 0);
  const std::string cannotOpen = "status: cannot open the store " + store + ": initialize: opening the pool: ";
  ExpectFailures({{{"status", "--enroll"}, cannotOpen + "unable to open database file: Permission denied\n"}},
                 AsServiceAccount());

  // A run of 4096 x bytes lacks the SQLite header, so these runs fail on the content and not on
  // permissions. Adding --dependency to --enroll does not spare the command from opening the
  // store.
  qentest::WriteFile(store, std::string(4096, 'x'));
  ExpectFailures({{{"status"}, cannotOpen + "file is not a database\n"},
                  {{"status", "--enroll", "--dependency"}, cannotOpen + "file is not a database\n"},
                  {{"status", "--featureflag"}, cannotOpen + "file is not a database\n"}});
  EXPECT_EQ(Tool({"status", "--dependency"}).status, 0);
}

// Every other command that reads the store does the same: none takes a store it cannot open
// for a device without enrollment or without a record, and none acts on it.
TEST_F(StatusTest, EveryCommandThatReadsTheStoreFailsWithTheCauseWhenItCannotBeOpened) {
  const std::string store = std::string(kHome) + "/data/AgentData.db";
  const std::string garbage(4096, 'x');
  EnrolledStore();
  ControlScript(0);
  // The store is overwritten last because EnrolledStore needs a working database to insert its
  // rows.
  qentest::WriteFile(store, garbage);
  const std::string cause =
      ": cannot open the store " + store + ": initialize: opening the pool: file is not a database\n";
  ExpectFailures({
      {{"sensor", "--get"}, "sensor" + cause},
      {{"sensor", "--sync"}, "sensor" + cause},
      {{"resource", "--sync"}, "resource" + cause},
      {{"upgrade"}, "upgrade" + cause},
      {{"upgrade", "--db-only", "--version", "24.3.1"}, "upgrade" + cause},
      {{"featureflag", "--name", "SampleCollection", "--status"}, "featureflag" + cause},
      {{"puppet", "--uninstall"}, "puppet" + cause},
      {{"uninstall"}, "uninstall" + cause},
      {{"devicewipe"}, "devicewipe" + cause},
  });
  EXPECT_EQ(ScriptCalls(), "") << "nothing removed, nothing started";
  // Comparing the bytes shows that no command replaced or recreated the unreadable store on its
  // way to the error.
  EXPECT_EQ(qentest::ReadFile(store), garbage);
}

TEST_F(StatusTest, SensorListing) {
  Enroll();
  // An empty table gives a notice and exit status 0 even when a name is asked for. Once sensors
  // exist, an unknown name is a failure, as the last check shows.
  const ToolRun none = Tool({"sensor", "--get", "--name", "disk"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "sensor: empty sensor list\n");

  auto sensors = Handle(DBTable::Sensor);
  // Two sensors share the name disk under different UUIDs, so the full listing must show both
  // while a lookup by name has to pick one.
  for (const auto& [uuid, name, result] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"s1", "disk", "42%"}, {"s2", "owner", "<none> & \"x\""}, {"s3", "disk", "shadowed"}}) {
    databaseutil::SensorDef sensor;
    sensor.UUID = uuid;
    sensor.Versionuuid = uuid + "-v";
    sensor.Name = name;
    sensor.ExecutionResult = result;
    EXPECT_FALSE(sensors->Insert(sensor));
  }
  EXPECT_EQ(Tool({"sensor", "--get"}).out,
            R"([{"name":"disk","value":"42%"},{"name":"owner","value":"\u003cnone\u003e \u0026 \"x\""},)"
            R"({"name":"disk","value":"shadowed"}])"
            "\n");
  // A lookup by name returns the first match only, still wrapped in an array: s1 with 42% is
  // printed and s3 is not.
  EXPECT_EQ(Tool({"sensor", "--get", "--name", "disk", "--pretty"}).out,
            "[\n\t{\n\t\t\"name\": \"disk\",\n\t\t\"value\": \"42%\"\n\t}\n]\n");
  ExpectFailures({{{"sensor", "--get", "--name", "Disk"},
                   "sensor: failed to collect sensor value, Please check the logs under /var/log/qen-duvo\n"}});
}

}  // namespace
}  // namespace qenduvoutil::testing
