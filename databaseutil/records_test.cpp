/*
 * Checks the record structs against temporary SQLite stores and against their JSON text. The table
 * tests write through a handle's Insert and Update, read back with ReadAs and ReadAllAs, and look
 * at the raw columns with store.Sql, whose output joins columns with | and ends each row with a
 * newline. Error texts are compared in full, so rewording a message in the store code breaks tests
 * here. A test that needs a database makes its own TempStore instead of sharing one.
 */
#include "databaseutil/records.h"
#include "databaseutil/records_json.h"

#include <gtest/gtest.h>

#include "databaseutil/handle.h"
#include "databaseutil/managedapp_status.h"
#include "databaseutil/row_codec.h"
#include "databaseutil/store_fixture.h"

namespace databaseutil {
namespace {

// Builds a sensor that survives a trip through its table unchanged. ScriptData and
// OrganizationGroupUUID stay empty because they are not stored, and a value there would make the
// comparison after reading fail.
SensorDef Sensor(std::string uuid) {
  SensorDef s;
  s.UUID = std::move(uuid);
  s.Versionuuid = "v1";
  s.Name = "disk";
  s.QueryType = "bash";
  s.QueryResponseType = "string";
  s.ExecutionContext = "system";
  s.Triggertype = "Event";
  s.Eventtriggers = {"Login", "Logout"};
  s.Timeout = 30;
  s.ExecutionArch = "x64";
  s.ScriptEnv = {{"S0VZ", "VkFM", true}};
  s.ExecutionResult = "42";
  s.ExecutedAt = "2026-12-17T10:00:00Z";
  // Built from s.UUID because uuid has already been moved from; Sensor("s1") gives
  // /data/Sensor/s1.
  s.ScriptPath = "/data/Sensor/" + s.UUID;
  s.HasNewResult = true;
  s.ExecutionLog = {"ran fine", "disk"};
  return s;
}

// Each record type through its table: insert, read, read all, update, delete.
template <typename Row>
void RoundTrip(TempStore& store, DBTable table, Row first, Row second, Row changed) {
  // The table must start empty, first and second need different keys, and changed must carry the
  // key of first, because the update is read back under that key. The trace names the table in a
  // failure, since all record types share these lines.
  SCOPED_TRACE(std::string(String(table)));
  auto handle = store.Handle(table);
  auto [empty, emptyErr] = ReadAllAs<Row>(*handle);
  // An empty table is reported as an error, not as an empty list with no error.
  EXPECT_EQ(emptyErr.Text(), "dbHandler.ReadAll: query did not return any value or value is null");
  ASSERT_FALSE(handle->Insert(first));
  ASSERT_FALSE(handle->Insert(second));
  const std::string key = RowCodec<Row>::Key(first);
  auto [read, err] = ReadAs<Row>(*handle, key);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(read, first);
  auto [all, allErr] = ReadAllAs<Row>(*handle);
  EXPECT_FALSE(allErr) << allErr.Text();
  // The order matters in this comparison: rows are expected back as they were inserted.
  EXPECT_EQ(all, (std::vector<Row>{first, second}));
  ASSERT_FALSE(handle->Update(changed));
  // The error is not looked at here, but a failed read would give a default row, which differs
  // from changed.
  EXPECT_EQ(ReadAs<Row>(*handle, key).value, changed);
  auto [missing, missingErr] = ReadAs<Row>(*handle, "no-such-key");
  EXPECT_EQ(missingErr.Text(), "dbHandler.Read: no rows in result set");
  EXPECT_EQ(missing, Row{});
}

// Runs the stored record types through RoundTrip in one store, each in its own table. The rows use
// values that differ between neighbouring columns where a mix-up would be easy to miss, such as
// ActionType and ResourceType.
TEST(Records, EveryRecordRoundTripsThroughItsTable) {
  TempStore store;
  // The changed row keeps UDID u1 and moves to profile p2, so the update has to find the row by
  // UDID and not by ProfileID.
  RoundTrip<PayloadInfo>(store, DBTable::ProfilePayload, {"u1", "p1", "com.example.wifi", "{\"ssid\":\"x\"}"},
                         {"u2", "p1", "com.example.cert", ""}, {"u1", "p2", "com.example.custom", "data"});
  // Fields that are not stored come back empty.
  RoundTrip<ProfileInfo>(store, DBTable::Profile, {"id1", "Wi-Fi", 3, true, "", "uuid1", {}, 0},
                         {"id2", "Certs", 1, false, "", "", {}, 0}, {"id1", "Wi-Fi 2", 4, false, "", "uuid9", {}, 0});
  // The run times go beyond 32 bits: 4102444800 is above INT32_MAX, and 9007199254740993 is 2^53 +
  // 1, which a double cannot hold, so a detour through floating point would show. The -1 covers a
  // negative time.
  RoundTrip<TaskInfo>(store, DBTable::TaskHistory, {"qen_checkin", 60, 4102444800, 4102448400, 1, "t-1"},
                      {"qen_sample", 240, 1, 2, 0, ""}, {"qen_checkin", 30, -1, 9007199254740993, 0, "t-2"});
  // Empties the encoded columns, so the update must overwrite old content with the encoding of
  // nothing. ScriptPath is left as it was, because an update does not write it and the comparison
  // would fail on a new one.
  SensorDef changed = Sensor("s1");
  changed.Name = "renamed";
  changed.Triggertype = "Schedule";
  changed.Eventtriggers = {};
  changed.ScriptEnv = {};
  changed.ExecutionLog = {};
  changed.HasNewResult = false;
  RoundTrip<SensorDef>(store, DBTable::Sensor, Sensor("s1"), Sensor("s2"), changed);
  RoundTrip<DSMActionInfo>(store, DBTable::ActionStore, {"a1", "r1", "Install", "Profile", "2", "App", "Pending", "v"},
                           {"a2", "r2", "Remove", "Apps", "1", "Profile", "Done", ""},
                           {"a1", "r9", "Upgrade", "Profile", "3", "Cert", "Failed", "w"});
  // Both flags swap between the first row and the changed one, from true and false to false and
  // true, so exchanged flag columns would not pass.
  RoundTrip<ManagedAppInfo>(store, DBTable::ManagedApps,
                            {"app1", "pkg-a", "A", "1.0", "v1", "repo", "100", "Managed", true, false, "{}"},
                            {"app2", "pkg-b", "B", "2.0", "v2", "url", "200", "UserInstalledApp", false, true, ""},
                            {"app1", "pkg-a", "A", "1.1", "v3", "repo", "101", "ManagedButUninstalled", false, true, "x"});
  // Ids and texts under their own columns: ActionStore holds ResourceType third.
  EXPECT_EQ(store.Sql("SELECT ResourceType, ActionType FROM ActionStore WHERE ActionUUID = 'a2'"), "Profile|Remove\n");
  EXPECT_EQ(store.Sql("SELECT Type, ProfileID FROM ProfilePayload WHERE UDID = 'u2'"), "com.example.cert|p1\n");
}

// An update that carries another ScriptPath succeeds, yet the column keeps the path given at
// insert. Code that needs a different path cannot get it through Update.
TEST(Records, SensorUpdateKeepsTheScriptPath) {
  TempStore store;
  auto sensors = store.Handle(DBTable::Sensor);
  ASSERT_FALSE(sensors->Insert(Sensor("s1")));
  SensorDef moved = Sensor("s1");
  moved.ScriptPath = "/elsewhere";
  ASSERT_FALSE(sensors->Update(moved));
  EXPECT_EQ(ReadAs<SensorDef>(*sensors, "s1").value.ScriptPath, "/data/Sensor/s1");
}

// Pins the raw text of the encoded sensor columns, which rows already in a database depend on, and
// then what that text decodes to.
TEST(Records, SensorColumnsAreStoredEncoded) {
  TempStore store;
  auto sensors = store.Handle(DBTable::Sensor);
  SensorDef scheduled = Sensor("scheduled");
  scheduled.Triggertype = "Schedule";
  // A trigger on a scheduled sensor is dropped when stored: the column is expected empty although
  // the list holds Login.
  scheduled.Eventtriggers = {"Login"};
  // A log without a message is stored as empty text, so its name, disk, is lost too and the log
  // reads back as a default one.
  scheduled.ExecutionLog = {"", "disk"};
  scheduled.ScriptEnv = {};
  SensorDef event = Sensor("event");
  event.Triggertype = "Event";
  // The empty entry in the middle must survive: the three triggers are joined as Login,,Logout and
  // split back into three, not two.
  event.Eventtriggers = {"Login", "", "Logout"};
  SensorDef lowerCase = Sensor("lower");
  lowerCase.Triggertype = "schedule";  // not the scheduled kind: compared exactly
  lowerCase.Eventtriggers = {"Login"};
  for (const auto& s : {scheduled, event, lowerCase}) ASSERT_FALSE(sensors->Insert(s));

  // The three columns are an empty trigger list, the JSON text null for the empty environment
  // list, and an empty log.
  EXPECT_EQ(store.Sql("SELECT Eventtriggers, EnvVariables, ExecutionLogs FROM Sensor WHERE UUID = 'scheduled'"),
            "|null|\n");
  EXPECT_EQ(store.Sql("SELECT Eventtriggers, EnvVariables FROM Sensor WHERE UUID = 'event'"),
            "Login,,Logout|[{\"Key\":\"S0VZ\",\"Value\":\"VkFM\",\"IsLookup\":true}]\n");
  // Base64 of {"message":"ran fine","sensorname":"disk"}.
  EXPECT_EQ(store.Sql("SELECT ExecutionLogs FROM Sensor WHERE UUID = 'event'"),
            "eyJtZXNzYWdlIjoicmFuIGZpbmUiLCJzZW5zb3JuYW1lIjoiZGlzayJ9\n");
  EXPECT_EQ(store.Sql("SELECT Eventtriggers FROM Sensor WHERE UUID = 'lower'"), "Login\n");

  auto back = ReadAs<SensorDef>(*sensors, "scheduled").value;
  EXPECT_TRUE(back.Eventtriggers.empty());
  EXPECT_EQ(back.ExecutionLog, SensorLogMessage{});
  EXPECT_TRUE(back.ScriptEnv.empty());
  EXPECT_EQ(ReadAs<SensorDef>(*sensors, "event").value.Eventtriggers, (std::vector<std::string>{"Login", "", "Logout"}));
}

// A sensor column that cannot be decoded gives an empty field and no read error, so one bad column
// does not hide the rest of the row.
TEST(Records, DamagedSensorColumnsDecodeWhatTheyCan) {
  TempStore store;
  auto sensors = store.Handle(DBTable::Sensor);
  ASSERT_FALSE(sensors->Insert(Sensor("s1")));
  ASSERT_FALSE(sensors->Insert(Sensor("s2")));
  // Two kinds of damage in one row: JSON cut off in the middle, and text that is not base64.
  // Eventtriggers is left intact to show that it still decodes.
  store.Sql("UPDATE Sensor SET EnvVariables = '[{\"Key\":', ExecutionLogs = 'not base64!' WHERE UUID = 's1'");
  // Here the base64 is well formed and the failure comes one step later, when the decoded text is
  // parsed.
  store.Sql("UPDATE Sensor SET ExecutionLogs = 'bm90IGpzb24=' WHERE UUID = 's2'");  // "not json"
  auto [s1, err] = ReadAs<SensorDef>(*sensors, "s1");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(s1.ScriptEnv.empty());
  EXPECT_EQ(s1.ExecutionLog, SensorLogMessage{});
  EXPECT_EQ(s1.Eventtriggers, (std::vector<std::string>{"Login", "Logout"}));
  EXPECT_EQ(ReadAs<SensorDef>(*sensors, "s2").value.ExecutionLog, SensorLogMessage{});
}

// Insert and both reads must go by column name. The four integers 60, 1, 2 and 3 are all
// different, so a value placed by position in the reversed table would land in the wrong field and
// be noticed.
TEST(Records, RowsAreReadByColumnNameWhateverTheColumnOrder) {
  TempStore store;
  auto tasks = store.Handle(DBTable::TaskHistory);
  // The same columns in another order, as another version of the schema may hold them.
  EXPECT_EQ(store.Sql("DROP TABLE TaskHistory; CREATE TABLE TaskHistory (LastTransactionID NVARCHAR(128), "
                      "LastStatus INTEGER, NextRunTime INTEGER, LastRunTime INTEGER, Interval INTEGER, "
                      "Name NVARCHAR(256) NOT NULL UNIQUE)"),
            "");
  const TaskInfo task{"qen_checkin", 60, 1, 2, 3, "t-1"};
  ASSERT_FALSE(tasks->Insert(task));
  EXPECT_EQ(ReadAs<TaskInfo>(*tasks, "qen_checkin").value, task);
  EXPECT_EQ(ReadAllAs<TaskInfo>(*tasks).value, std::vector<TaskInfo>{task});

  // A column that is gone is an error naming it; the field does not quietly fall back to zero.
  store.Sql("ALTER TABLE TaskHistory DROP COLUMN LastStatus");
  EXPECT_EQ(ReadAs<TaskInfo>(*tasks, "qen_checkin").err.Text(), "dbHandler.Read: the row has no column LastStatus");
}

// The insert names three columns and leaves the others NULL. Columns are counted from 0, so ID,
// Name and Version are 0 to 2 and AllowRemoval, the first NULL one to be read, is column 3.
TEST(Records, NullInARecordColumnIsAnError) {
  TempStore store;
  auto profiles = store.Handle(DBTable::Profile);
  store.Sql("INSERT INTO Profile (ID, Name, Version) VALUES ('nulls', 'n', 1)");
  auto [profile, err] = ReadAs<ProfileInfo>(*profiles, "nulls");
  EXPECT_EQ(err.Text(), "dbHandler.Read: column 3 (AllowRemoval): NULL cannot be read as an integer");
  // The ID, name and version were readable, but a failed read hands back a default record and not
  // a half-filled one.
  EXPECT_EQ(profile, ProfileInfo{});
  auto [rows, allErr] = ReadAllAs<ProfileInfo>(*profiles);
  EXPECT_EQ(allErr.Text(),
            "dbHandler.ReadAll: converting the row: column 3 (AllowRemoval): NULL cannot be read as an integer");
  EXPECT_TRUE(rows.empty());
}

// Tries one step past each end of the 32-bit range, and then the ends themselves. Cut to 32 bits,
// 2147483648 would turn into -2147483648 and -2147483649 into 2147483647, both plausible values,
// which is why an error is required.
TEST(Records, IntegerBeyondA32BitFieldIsAnError) {
  TempStore store;
  auto tasks = store.Handle(DBTable::TaskHistory);
  // The values follow the table's column order, so the second is Interval (column 1) and the fifth
  // is LastStatus (column 4).
  store.Sql("INSERT INTO TaskHistory VALUES ('wide', 2147483648, 1, 2, 1, ''), ('low', 60, 1, 2, -2147483649, ''), "
            "('edge', 2147483647, 1, 2, -2147483648, '')");
  const struct {
    std::string name, err;
  } cases[] = {
      {"wide", "dbHandler.Read: column 1 (Interval): the value 2147483648 is out of range for a 32-bit integer"},
      {"low", "dbHandler.Read: column 4 (LastStatus): the value -2147483649 is out of range for a 32-bit integer"},
      {"edge", ""},
  };
  for (const auto& c : cases) {
    auto [task, readErr] = ReadAs<TaskInfo>(*tasks, c.name);
    EXPECT_EQ(readErr.Text(), c.err) << c.name;
    // An empty err marks the row that must be read in full; the other two must yield a default
    // TaskInfo.
    EXPECT_EQ(task, c.err.empty() ? (TaskInfo{"edge", INT32_MAX, 1, 2, INT32_MIN, ""}) : TaskInfo{}) << c.name;
  }
}

// ActionStore is matched by ActionUUID and ManagedApps by PackageID, and neither has to be unique.
// One Update or Delete can therefore touch several rows, and a caller that means a single row
// cannot rely on the key alone.
TEST(Records, TablesWithoutUniqueKeysChangeEveryMatchingRow) {
  TempStore store;
  auto actions = store.Handle(DBTable::ActionStore);
  ASSERT_FALSE(actions->Insert(DSMActionInfo{"a1", "r1", "Install", "c", "1", "App", "Pending", ""}));
  ASSERT_FALSE(actions->Insert(DSMActionInfo{"a1", "r2", "Install", "c", "1", "App", "Pending", ""}));
  ASSERT_FALSE(actions->Insert(DSMActionInfo{"a2", "r3", "Install", "c", "1", "App", "Pending", ""}));
  ASSERT_FALSE(actions->Delete("a1"));
  EXPECT_EQ(store.Sql("SELECT ActionUUID FROM ActionStore"), "a2\n");

  auto apps = store.Handle(DBTable::ManagedApps);
  ASSERT_FALSE(apps->Insert(ManagedAppInfo{"app1", "pkg", "A", "1", "", "", "", "Managed", true, true, ""}));
  ASSERT_FALSE(apps->Insert(ManagedAppInfo{"app2", "pkg", "B", "1", "", "", "", "Managed", true, true, ""}));
  ASSERT_FALSE(apps->Insert(ManagedAppInfo{"app3", "other", "C", "1", "", "", "", "Managed", true, true, ""}));
  // The AppID app9 exists in no row; the match is on pkg. Both app1 and app2 are overwritten in
  // full, AppID included, and end up as two identical rows, while app3 under another package
  // stays.
  ASSERT_FALSE(apps->Update(ManagedAppInfo{"app9", "pkg", "Z", "2", "", "", "", "Removed", false, false, ""}));
  EXPECT_EQ(store.Sql("SELECT AppID, Status FROM ManagedApps WHERE PackageID = 'pkg'"), "app9|Removed\napp9|Removed\n");
  ASSERT_FALSE(apps->Delete("pkg"));
  EXPECT_EQ(store.Sql("SELECT AppID FROM ManagedApps"), "app3\n");
}

// The second insert differs in name and version and repeats only the key, so it must be refused
// and not treated as an update. The engine's own message is passed on behind the handler's prefix.
TEST(Records, UniqueKeysRefuseASecondInsert) {
  TempStore store;
  auto profiles = store.Handle(DBTable::Profile);
  ASSERT_FALSE(profiles->Insert(ProfileInfo{"id", "n", 1, false, "", "", {}, 0}));
  EXPECT_EQ(profiles->Insert(ProfileInfo{"id", "m", 2, false, "", "", {}, 0}).Text(),
            "dbHandler.Insert: executing the statement: UNIQUE constraint failed: Profile.ID");
}

// Tells apart three ways of getting no list: an empty table passes on the ReadAll error, an empty
// ID is refused as a parameter, and a table with rows but no match has its own message.
TEST(GetProfilePayloadList, PayloadsOfOneProfileInTableOrder) {
  TempStore store;
  auto [handle, err] = NewDBHandle(DBTable::ProfilePayload, store.Get());
  ASSERT_FALSE(err);
  auto [none, noneErr] = GetProfilePayloadList(*handle, "p1");
  EXPECT_EQ(noneErr.Text(),
            "databaseutil.GetProfilePayloadList: dbHandler.ReadAll: query did not return any value or value is null");
  EXPECT_EQ(GetProfilePayloadList(*handle, "").err.Text(), "databaseutil.GetProfilePayloadList: parameter empty");

  // The p2 row sits between the two p1 rows, so the result shows both the filtering and the kept
  // order: u1, then u3.
  for (const PayloadInfo& p : {PayloadInfo{"u1", "p1", "t", "a"}, PayloadInfo{"u2", "p2", "t", "b"},
                               PayloadInfo{"u3", "p1", "t", "c"}}) {
    ASSERT_FALSE(handle->Insert(p));
  }
  auto [payloads, listErr] = GetProfilePayloadList(*handle, "p1");
  EXPECT_FALSE(listErr);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].UDID, "u1");
  EXPECT_EQ(payloads[1].UDID, "u3");
  // IDs are compared with their case, so P1 does not find the payloads of p1.
  auto [other, otherErr] = GetProfilePayloadList(*handle, "P1");
  EXPECT_EQ(otherErr.Text(), "databaseutil.GetProfilePayloadList: no payloads for profile ID: P1");
  EXPECT_TRUE(other.empty());
}

// Covers the JSON side without a database: server keys in, field order out, null for empty lists,
// and an exception for a wrong type.
TEST(RecordsJson, ServerKeysAndNullLists) {
  const auto profile = nlohmann::json::parse(R"({"unique_key":"id","name":"Wi-Fi","version":2,
      "lock_on_device":true,"unlock_password":"pw","uuid":"u","payloads":[{"a":1}],"ActionType":1,"extra":0})")
                           .get<ProfileInfo>();
  // The unknown key extra is ignored, and the payload is kept as a JSON value as it came.
  EXPECT_EQ(profile, (ProfileInfo{"id", "Wi-Fi", 2, true, "pw", "u", {nlohmann::json{{"a", 1}}}, 1}));
  // Needs ordered_json to compare the text, because plain nlohmann::json sorts its keys by name.
  EXPECT_EQ(nlohmann::ordered_json(ProfileInfo{}).dump(),
            R"({"unique_key":"","name":"","version":0,"lock_on_device":false,"unlock_password":"","uuid":"",)"
            R"("payloads":null,"ActionType":0})");

  // HasNewResult is null here and must read as false instead of throwing. ScriptData stays in its
  // encoded form; reading the JSON does not decode it.
  const auto sensor = nlohmann::json::parse(R"({"Uuid":"s","VersionUuid":"v","Name":"n","QueryType":"q",
      "QueryResponseType":"r","ExecutionContext":"c","TriggerType":"Event","EventTriggers":["Login"],"TimeOut":5,
      "ExecutionArchitecture":"x","ScriptData":"ZWNobw==","ScriptEnvironmentVariables":[{"Key":"k","Value":"v",
      "IsLookup":true}],"OrganizationGroupUuid":"o","ExecutionLog":{"message":"m","sensorname":"n"},
      "HasNewResult":null})")
                          .get<SensorDef>();
  EXPECT_EQ(sensor.UUID, "s");
  EXPECT_EQ(sensor.Eventtriggers, std::vector<std::string>{"Login"});
  EXPECT_EQ(sensor.Timeout, 5);
  EXPECT_EQ(sensor.ScriptData, "ZWNobw==");
  EXPECT_EQ(sensor.ScriptEnv, (std::vector<ScriptEnvironmentVariables>{{"k", "v", true}}));
  EXPECT_EQ(sensor.OrganizationGroupUUID, "o");
  EXPECT_EQ(sensor.ExecutionLog, (SensorLogMessage{"m", "n"}));
  // Writing and reading again must give an equal sensor, including the fields that have no
  // database column.
  EXPECT_EQ(nlohmann::json(sensor).get<SensorDef>(), sensor);

  CertPathsInfo certs;
  certs.Paths["vpn"] = {"/etc/vpn/ca", "/etc/vpn/client"};
  EXPECT_EQ(nlohmann::json(certs).dump(), R"({"Paths":{"vpn":["/etc/vpn/ca","/etc/vpn/client"]}})");
  EXPECT_EQ(nlohmann::json::parse(R"({"Paths":null})").get<CertPathsInfo>(), CertPathsInfo{});
  EXPECT_THROW(nlohmann::json::parse(R"({"version":"2"})").get<ProfileInfo>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace databaseutil

namespace databaseutil {
namespace {

// Both rows share the package pkg, so a match on the key alone would change two rows. Passing the
// whole row that was read limits the change to app1.
TEST(ManagedAppStatus, ChangesOnlyTheStatusOfTheRowAsItWasRead) {
  TempStore store;
  auto apps = store.Handle(DBTable::ManagedApps);
  const ManagedAppInfo first{"app1", "pkg", "A", "1", "v1", "deb", "10", "Managed", true, false, "{}"};
  const ManagedAppInfo second{"app2", "pkg", "B", "2", "v2", "rpm", "20", "Managed", false, true, ""};
  ASSERT_FALSE(apps->Insert(first));
  ASSERT_FALSE(apps->Insert(second));

  auto [changed, err] = ChangeManagedAppStatus(store.Get(), first, "ManagedButUninstalled");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(changed, 1);
  // The row read earlier no longer matches: a second change, as a stale writer would make it,
  // does nothing.
  auto [again, againErr] = ChangeManagedAppStatus(store.Get(), first, "Failed");
  ASSERT_FALSE(againErr) << againErr.Text();
  // No matching row is not an error: the caller learns from the count of 0 that its copy is out of
  // date. The stored status is ManagedButUninstalled by now, while first still says Managed.
  EXPECT_EQ(again, 0);
  EXPECT_EQ(store.Sql("SELECT * FROM ManagedApps ORDER BY AppID"),
            "app1|pkg|A|1|v1|deb|10|ManagedButUninstalled|1|0|{}\n"
            "app2|pkg|B|2|v2|rpm|20|Managed|0|1|\n");
}

// The same check against the row as read, but replacing the other columns as well, here version,
// flags and VarData along with the status.
TEST(ManagedAppStatus, WritesAWholeRowOnlyOverTheRowAsItWasRead) {
  TempStore store;
  auto apps = store.Handle(DBTable::ManagedApps);
  const ManagedAppInfo read{"app1", "pkg", "A", "1", "v1", "deb", "10", "Updating", true, false, ""};
  ASSERT_FALSE(apps->Insert(read));
  const ManagedAppInfo next{"app1", "pkg", "A", "2", "v2", "deb", "11", "Managed", false, true, R"({"x":"y"})"};

  auto [changed, err] = ChangeManagedAppRow(store.Get(), read, next);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(changed, 1);
  // The replacement has only two fields set, so if the stale write went through it would blank the
  // remaining columns, and the query below would show it.
  auto [stale, staleErr] = ChangeManagedAppRow(store.Get(), read, ManagedAppInfo{"app1", "pkg"});
  ASSERT_FALSE(staleErr) << staleErr.Text();
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(store.Sql("SELECT * FROM ManagedApps"), "app1|pkg|A|2|v2|deb|11|Managed|0|1|{\"x\":\"y\"}\n");
}

}  // namespace
}  // namespace databaseutil
