// The upgrade command's hidden form, run by the installation packages, and the emptying of the
// store at uninstall.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "commonUtils/cryptoutil/aes.h"
#include "databaseutil/store_fixture.h"
#include "qenDuvoUtil/migration/migrate.h"
#include "qenDuvoUtil/testing/tool_fixture.h"
#include "tests/support/service_account.h"

namespace qenduvoutil::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kDatabase[] = "/opt/obrinth/qen-duvo/data/AgentData.db";
constexpr char kKeyFile[] = "/opt/obrinth/qen-duvo/.aes_keys/aes_key.bin";

class UpgradeDbOnly : public ToolTest {
 protected:
  // lstat looks at the path itself, not at a link's target. On failure the zeroed struct yields 0,
  // root's id, so the EXPECT keeps a missing path from passing as root's.
  static uid_t OwnerOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_uid;
  }
  static std::string Sql(const std::string& statement) { return databaseutil::Sqlite3(kDatabase, {statement}); }
  static std::string Token() { return Sql("SELECT Value FROM AgentSettings WHERE Name = 'AuthenticationToken';"); }
};

// Nothing is stored beforehand, as opening the store would create the very file expected to be
// absent. The skipped migration counts as success, so the command still goes on to its encryption
// step.
TEST_F(UpgradeDbOnly, WithoutADatabaseOnlyTheKeyIsMadeAndNoDatabaseAppears) {
  const ToolRun run = Tool({"upgrade", "--db-only", "--version", "24.03.0.5"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(std::filesystem::exists(kDatabase));
  EXPECT_EQ(qentest::ReadFile(kKeyFile).size(), 64u);
  EXPECT_THAT(qentest::ReadFile(kToolLog), HasSubstr("dbMigrate: duvo database not generated, skipping db migration"));
  // Only the key's folder went to the service account; the home stays root's.
  EXPECT_EQ(OwnerOf(std::filesystem::path(kKeyFile).parent_path()), qentest::ServiceAccountIds().uid);
  EXPECT_EQ(OwnerOf(kHome), 0u);
}

// The service account would otherwise own the folder that root runs programs from.
TEST_F(UpgradeDbOnly, WithoutTheHomeItFailsWithOneLineAndMakesNoFolder) {
  // SetUp made the home, so it is taken away here. With no database the migration skips and
  // succeeds, which is why the expected error is the encryption step's.
  std::filesystem::remove_all("/opt/obrinth");
  ExpectFailures({{{"upgrade", "--db-only", "--version", "24.03.0.5"}, "upgrade: failed to encrypt data\n"}});
  EXPECT_FALSE(std::filesystem::exists("/opt/obrinth"));
}

TEST_F(UpgradeDbOnly, AnEnrolledStoreIsMigratedAndItsPlainTokenEncryptedOnce) {
  Enroll();
  Setting("AuthenticationToken", "plain-token");
  // The version migrated from: 24.02 here and 24.03 on the command line become UpgradeStatus
  // 24.02:24.03.
  EXPECT_FALSE(Handle(databaseutil::DBTable::GenericData)->Insert(databaseutil::KeyValue{"Version", "24.02"}));

  ToolRun run = Tool({"upgrade", "--db-only", "--version", "24.03"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Sql("SELECT Key, Value FROM GenericData ORDER BY Key;"), "UpgradeStatus|24.02:24.03\nVersion|24.03\n");
  const std::string token = Token();
  ASSERT_THAT(token, StartsWith("{AES-CBC}"));
  // Drops the 9 characters of {AES-CBC} and the newline that ends the printed row: with a body of
  // 24 characters the token has 34, and substr(9, 24) is the body.
  auto [plain, err] = cryptoutil::AESDecryptString(token.substr(9, token.size() - 10), "");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(plain, "plain-token");
  EXPECT_THAT(qentest::ReadFile(kToolLog), ::testing::Not(HasSubstr("plain-token")));

  // A key replaced by the second run would leave the stored token undecryptable.
  const std::string key = qentest::ReadFile(kKeyFile);
  run = Tool({"upgrade", "--db-only", "--version", "24.03"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Token(), token) << "an encrypted token is left as it is";
  EXPECT_EQ(qentest::ReadFile(kKeyFile), key);
}

TEST_F(UpgradeDbOnly, FailuresEndWithTheCommandsOwnError) {
  Enroll();
  // The first case passes the migration and fails for want of a token; the second gives no version
  // and stops at the migration.
  ExpectFailures({
      // An enrolled device whose token cannot be read.
      {{"upgrade", "--db-only", "--version", "24.03"}, "upgrade: failed to encrypt data\n"},
      {{"upgrade", "--db-only"}, "upgrade: failed to complete db migration\n"},
  });
  // The arguments are those of the first case above, yet the error is now the migration's: a store
  // marked 4 fails before the missing token matters.
  Sql("PRAGMA user_version = 4;");
  EXPECT_EQ(Tool({"upgrade", "--db-only", "--version", "24.03"}).err, "upgrade: failed to complete db migration\n");
}

TEST_F(UpgradeDbOnly, CleaningEmptiesEveryTableAndOnlyTheLastOneDecides) {
  Enroll();
  Sql("INSERT INTO GenericData VALUES ('Puppet', '1');"
      "INSERT INTO Sensor (UUID, VersionUUID, Name, QueryType, QueryResponseType, ExecutionContext, TriggerType,"
      " ScriptPath) VALUES ('s', 'v', 'n', 'q', 'r', 'c', 't', '/p');"
      "INSERT INTO FeatureFlag VALUES ('SampleCollection', 1);"
      "INSERT INTO ManagedApps (AppID, PackageID) VALUES ('a', 'p');");
  ASSERT_FALSE(databaseutil::CleanDatabase());
  // Counts cannot be negative, so a sum of 0 proves each table empty; Enroll's two settings and
  // the four inserted rows made it at least 6 before.
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM AgentSettings) + (SELECT count(*) FROM GenericData) +"
                " (SELECT count(*) FROM Sensor) + (SELECT count(*) FROM FeatureFlag) + (SELECT count(*) FROM ManagedApps);"),
            "0\n");
  EXPECT_EQ(Sql("PRAGMA user_version;"), "3\n");

  Sql("DROP TABLE Sensor;");
  EXPECT_FALSE(databaseutil::CleanDatabase()) << "a table before the last is only logged";
  // Sensor is still missing, but the call above succeeded without it, so this error comes from
  // FeatureFlag, the table cleaned last.
  Sql("DROP TABLE FeatureFlag;");
  EXPECT_THAT(databaseutil::CleanDatabase().Text(), StartsWith("databaseutil.CleanDatabase: "));
}

}  // namespace
}  // namespace qenduvoutil::testing
