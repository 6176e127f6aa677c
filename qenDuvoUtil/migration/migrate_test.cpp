/*
 * Builds store files as schema versions 0 to 3 left them, runs Migrate on them and compares the
 * result with a freshly initialized store. The SQL pieces build on each other: each later version
 * is the earlier text plus its changes, followed by the rows common to all and the version number.
 * The parameterized test covers the four versions, two more use the same fixture for a newer file
 * and for failing steps, and the last calls the handler directly to see errors that Migrate would
 * only log.
 */
#include "qenDuvoUtil/migration/migrate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "databaseutil/statements.h"
#include "databaseutil/store_fixture.h"

namespace databaseutil {
namespace {

using ::testing::HasSubstr;

// The tables of the older schemas, by the version they were recorded under. Version 0 never
// set the version and kept resource actions and certificates in tables of their own form;
// version 1 brought sensors and the current ActionStore; version 2 managed apps and dropped
// Certificates; version 3 added feature flags.
constexpr char kVersion0[] = R"(
CREATE TABLE AgentSettings (Name NVARCHAR(1000) NOT NULL UNIQUE, Value NVARCHAR(1000));
CREATE TABLE GenericData (Key VARCHAR2(1000) NOT NULL UNIQUE, Value VARCHAR2(1000));
CREATE TABLE Profile (ID NVARCHAR(128) NOT NULL UNIQUE, Name NVARCHAR(256) NOT NULL, Version INTEGER NOT NULL, AllowRemoval INTEGER, UUID NVARCHAR(128), PRIMARY KEY(ID));
CREATE TABLE ProfilePayload (UDID NVARCHAR(128) NOT NULL UNIQUE, ProfileID NVARCHAR(128) NOT NULL, Type NVARCHAR(256) NOT NULL, VarData NVARCHAR(1000), PRIMARY KEY(UDID));
CREATE TABLE TaskHistory (Name NVARCHAR(256) NOT NULL UNIQUE, Interval INTEGER, LastRunTime INTEGER, NextRunTime INTEGER, LastStatus INTEGER, LastTransactionID NVARCHAR(128));
CREATE TABLE ActionStore (ActionUUID NVARCHAR(128) NOT NULL, ResourceUUID NVARCHAR(128), Status NVARCHAR(128));
CREATE TABLE Certificates (Thumbprint NVARCHAR(128) NOT NULL UNIQUE, Path NVARCHAR(256));
INSERT INTO Certificates VALUES ('ab12', '/etc/ssl/certs/a.pem');
INSERT INTO ActionStore VALUES ('action-0', 'resource-0', 'Pending');
)";

// Runs after the version 0 text, so the DROP also removes the row 'action-0'. From version 1 on,
// 'action-1' is the only action, which lets the test tell a kept table from a rebuilt one.
constexpr char kVersion1Tables[] = R"(
CREATE TABLE Sensor (UUID NVARCHAR(128) NOT NULL UNIQUE, VersionUUID NVARCHAR(128) NOT NULL, Name NVARCHAR(256) NOT NULL, QueryType NVARCHAR(128) NOT NULL, QueryResponseType NVARCHAR(128) NOT NULL, ExecutionContext NVARCHAR(128) NOT NULL, TriggerType NVARCHAR(128) NOT NULL, Eventtriggers NVARCHAR(256), ExecutionArch NVARCHAR(128), TimeOut INTEGER, ScriptPath NVARCHAR(256) NOT NULL, EnvVariables NVARCHAR, HasNewResult INTEGER, ExecutionResult NVARCHAR, ExecutionLogs NVARCHAR, ExecutedAt NVARCHAR(256));
DROP TABLE ActionStore;
CREATE TABLE ActionStore (ActionUUID NVARCHAR(128) NOT NULL, ResourceUUID NVARCHAR(128), ResourceType NVARCHAR(128), ActionType NVARCHAR(128), ActionCategory NVARCHAR(128), Version NVARCHAR(128), Status NVARCHAR(128), VarData NVARCHAR);
INSERT INTO ActionStore VALUES ('action-1', 'resource-1', 'Profile', 'Install', 'Resource', '2', 'Pending', '{}');
INSERT INTO Sensor (UUID, VersionUUID, Name, QueryType, QueryResponseType, ExecutionContext, TriggerType, ScriptPath)
  VALUES ('sensor-1', 'v1', 'uptime', 'bash', 'string', 'system', 'Schedule', '/tmp/s.sh');
)";

// With Certificates gone here, dropCertificatesTable fails on a version 2 file, and the migration
// must still succeed.
constexpr char kVersion2Tables[] = R"(
CREATE TABLE ManagedApps (AppID NVARCHAR(128) NOT NULL, PackageID NVARCHAR(256) NOT NULL, Name NVARCHAR(256), Version NVARCHAR(128), VersionID NVARCHAR(128), SourceType NVARCHAR(256), InternalVersion NVARCHAR(128), Status NVARCHAR(256), RemoveOnUnenroll INTEGER, DesiredStateManagement INTEGER, VarData NVARCHAR);
DROP TABLE Certificates;
INSERT INTO ManagedApps (AppID, PackageID, Status) VALUES ('app-2', 'htop', 'Managed');
)";

// Rows every version holds: the installed version, a token in the clear and the agent-settings
// profile under its former id.
constexpr char kCommonRows[] = R"(
INSERT INTO GenericData VALUES ('Version', '24.02');
INSERT INTO AgentSettings VALUES ('AuthenticationToken', 'plain-token');
INSERT INTO Profile VALUES ('b101056e-7b73-4ced-86b8-8e63bccb72b9', 'Agent Settings', 4, 0, 'b101056e-7b73-4ced-86b8-8e63bccb72b9');
INSERT INTO ProfilePayload VALUES ('payload-1', 'b101056e-7b73-4ced-86b8-8e63bccb72b9', 'settings', '{}');
INSERT INTO TaskHistory VALUES ('qen_beacon', 15, 100, 200, 0, '');
)";

std::string FixtureSql(int version) {
  std::string sql = kVersion0;
  if (version >= 1) sql += kVersion1Tables;
  if (version >= 2) sql += kVersion2Tables;
  if (version >= 3) sql += CreationStatement(DBTable::FeatureFlag) + ";";
  sql += kCommonRows;
  // Zero is also SQLite's default, so writing it leaves the same state as never setting it.
  sql += "PRAGMA user_version = " + std::to_string(version) + ";";
  return sql;
}

// Every table's columns (name, type, not-null, key) and unique indexes, as the engine reports them.
std::string Schema(TempStore& store) {
  // Both queries are sorted by name, so two stores compare equal even if their tables were created
  // in a different order. Column order still counts, through cid.
  return store.Sql(
      "SELECT m.name, p.cid, p.name, p.type, p.\"notnull\", p.pk FROM sqlite_schema m, pragma_table_info(m.name) p "
      "WHERE m.type = 'table' ORDER BY m.name, p.cid;"
      "SELECT m.name, i.\"unique\", i.origin FROM sqlite_schema m, pragma_index_list(m.name) i "
      "WHERE m.type = 'table' ORDER BY m.name, i.name;");
}

// The parameter is the schema version to start from. The TEST_F cases share this class but have no
// parameter: they must not call GetParam and pass their own version to MakeFixture.
class Migration : public ::testing::TestWithParam<int> {
 protected:
  // A store file of the given schema version, made as the older program left it.
  void MakeFixture(int version) { ASSERT_EQ(Sqlite3(fixture_.Path(), {FixtureSql(version)}), ""); }

  TempStore fixture_;
};

// Versions 0 to 2 go through the table setup, while 3 is already current and returns early, so its
// fixture must match the fresh schema by itself.
TEST_P(Migration, AnOlderFileReachesTheFreshSchemaAndKeepsItsRows) {
  const int version = GetParam();
  MakeFixture(version);
  TempStore fresh;
  ASSERT_FALSE(fresh.Get().Initialize().err);

  ASSERT_FALSE(Migrate(fixture_.Get(), "24.03")) << "from version " << version;

  EXPECT_EQ(Schema(fixture_), Schema(fresh));
  EXPECT_EQ(fixture_.Sql("PRAGMA user_version;"), "3\n");
  // 24.02 comes from the common rows; the status can only name it because it is written before
  // Version changes.
  EXPECT_EQ(fixture_.Sql("SELECT Key, Value FROM GenericData ORDER BY Key;"),
            "UpgradeStatus|24.02:24.03\nVersion|24.03\n");
  // Both ID and UUID move to the new id, while the name, version and removal flag stay.
  EXPECT_EQ(fixture_.Sql("SELECT * FROM Profile;"),
            "d078616f-7df7-4862-9c47-c00b7702e6f1|Agent Settings|4|0|d078616f-7df7-4862-9c47-c00b7702e6f1\n");
  EXPECT_EQ(fixture_.Sql("SELECT ProfileID FROM ProfilePayload;"), "b101056e-7b73-4ced-86b8-8e63bccb72b9\n")
      << "payload rows keep their profile id";
  EXPECT_EQ(fixture_.Sql("SELECT Value FROM AgentSettings;"), "plain-token\n") << "the tool encrypts it later";
  EXPECT_EQ(fixture_.Sql("SELECT Name FROM TaskHistory;"), "qen_beacon\n");
  EXPECT_EQ(fixture_.Sql("SELECT name FROM sqlite_schema WHERE name = 'Certificates';"), "");
  // The first form of ActionStore is rebuilt empty; later ones keep their rows.
  EXPECT_EQ(fixture_.Sql("SELECT ActionUUID FROM ActionStore;"), version == 0 ? "" : "action-1\n");
  // Sensor exists from version 1 and ManagedApps from version 2; for older files the migration
  // creates them empty.
  EXPECT_EQ(fixture_.Sql("SELECT Name FROM Sensor;"), version >= 1 ? "uptime\n" : "");
  EXPECT_EQ(fixture_.Sql("SELECT PackageID FROM ManagedApps;"), version >= 2 ? "htop\n" : "");

  // Once more to the same version: only Version is written again.
  fixture_.Sql("DELETE FROM GenericData WHERE Key = 'UpgradeStatus';");
  fixture_.Restart();
  // The file is now at schema 3 and the agent at 24.03, so the early return is taken and an
  // unchanged version leaves no UpgradeStatus.
  ASSERT_FALSE(Migrate(fixture_.Get(), "24.03"));
  EXPECT_EQ(fixture_.Sql("SELECT Key, Value FROM GenericData ORDER BY Key;"), "Version|24.03\n");
  EXPECT_EQ(Schema(fixture_), Schema(fresh));
}

INSTANTIATE_TEST_SUITE_P(SchemaVersions, Migration, ::testing::Values(0, 1, 2, 3));

TEST_F(Migration, ANewerFileIsRefusedAfterTheProfileMoveAndUpgradeStatus) {
  MakeFixture(3);
  fixture_.Sql("PRAGMA user_version = 4;");
  // 4 is above the current 3, so Migrate returns before updateAgentVersion and Version stays
  // 24.02, although the two steps ahead of the check have left their changes.
  const errorutil::Error err = Migrate(fixture_.Get(), "24.03");
  EXPECT_EQ(err.Text(), "databaseutil.Migrate: already a newer db version present. Can't migrate");
  EXPECT_EQ(fixture_.Sql("SELECT Key, Value FROM GenericData ORDER BY Key;"),
            "UpgradeStatus|24.02:24.03\nVersion|24.02\n");
  EXPECT_EQ(fixture_.Sql("SELECT ID FROM Profile;"), "d078616f-7df7-4862-9c47-c00b7702e6f1\n");
  EXPECT_EQ(fixture_.Sql("PRAGMA user_version;"), "4\n");
}

TEST_F(Migration, StepsThatCannotRunAreSkippedAndTheMigrationGoesOn) {
  MakeFixture(2);
  // Both profile ids present: the move fails on the unique id. No Version row: no UpgradeStatus.
  fixture_.Sql("INSERT INTO Profile VALUES ('d078616f-7df7-4862-9c47-c00b7702e6f1', 'New', 1, 0, 'x');"
               "DELETE FROM GenericData;");
  // Both failures are only logged. Schema 2 is below 3, so the table setup still runs and adds
  // FeatureFlag, the one table this file lacks.
  ASSERT_FALSE(Migrate(fixture_.Get(), "24.03"));
  EXPECT_EQ(fixture_.Sql("SELECT count(*) FROM Profile;"), "2\n");
  // updateAgentVersion changes an existing row and inserts none, so the table stays empty.
  EXPECT_EQ(fixture_.Sql("SELECT count(*) FROM GenericData;"), "0\n");
  EXPECT_EQ(fixture_.Sql("PRAGMA user_version;"), "3\n");
  EXPECT_THAT(fixture_.Sql("SELECT name FROM sqlite_schema WHERE type = 'table';"), HasSubstr("FeatureFlag"));

  // The version is checked before the store is used, so the state left above plays no part.
  EXPECT_EQ(Migrate(fixture_.Get(), "").Text(), "databaseutil.Migrate: empty agent version");
}

// Reading a missing row is an error, while updating one is not; Migrate relies on the second when
// a file has no Version row.
TEST(MigrateHandler, ReadsTheVersionsAndReportsWhatIsMissing) {
  TempStore store;
  ASSERT_FALSE(store.Get().Initialize().err);
  DBMigrateHandler handler(store.Get());
  ASSERT_FALSE(handler.initialize());
  // A fresh store already carries the current schema version, so Migrate would return early on it.
  EXPECT_EQ(handler.getDBVersion().value, 3);
  EXPECT_EQ(handler.getAgentVersion().err.Text(),
            "DBMigrateHandler.getAgentVersion: reading the row: no rows in result set");
  EXPECT_EQ(handler.getAgentSettingsProfile().err.Text(),
            "DBMigrateHandler.getAgentSettingsProfile: reading the row: no rows in result set");
  EXPECT_EQ(handler.updateAgentVersion("").Text(), "DBMigrateHandler.updateAgentVersion: empty agent version provided");
  EXPECT_FALSE(handler.updateAgentVersion("24.03")) << "no Version row is no error";
  // The fresh schema has no Certificates table, so the statement already fails when it is
  // prepared.
  EXPECT_THAT(handler.dropCertificatesTable().Text(),
              HasSubstr("DBMigrateHandler.dropCertificatesTable: preparing the statement: no such table"));
}

}  // namespace
}  // namespace databaseutil
