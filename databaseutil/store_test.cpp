#include "databaseutil/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "databaseutil/statements.h"
#include "databaseutil/store_fixture.h"

namespace databaseutil {
namespace {

std::string ExpectedSchema() {
  return qentest::ReadFile(std::filesystem::path(__FILE__).parent_path() / "testdata/schema.sql");
}

mode_t FileMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Store, FirstOpenCreatesTheSchemaWithMode0600AndVersion3) {
  TempStore store;
  const mode_t before = umask(022);
  auto [pool, err] = store.Get().Initialize();
  const mode_t during = umask(before);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(during, 022) << "the process mask must not change";
  EXPECT_EQ(FileMode(store.Path()), 0600);
  EXPECT_EQ(store.Sql(".schema"), ExpectedSchema());
  EXPECT_EQ(store.Sql("PRAGMA user_version"), "3\n");
  EXPECT_EQ(store.Sql("PRAGMA integrity_check"), "ok\n");
}

TEST(Store, LaterOpensReuseThePoolAndCreateNothing) {
  TempStore store;
  auto first = store.Get().Initialize();
  ASSERT_FALSE(first.err);
  store.Sql("DROP TABLE FeatureFlag");
  auto second = store.Get().Initialize();
  EXPECT_FALSE(second.err);
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(store.Sql("SELECT count(*) FROM sqlite_schema WHERE name = 'FeatureFlag'"), "0\n");

  // A new process finds a complete older file (tables, version 0) and leaves it to migration.
  store.Sql("PRAGMA user_version = 0");
  store.Restart();
  EXPECT_FALSE(store.Get().Initialize().err);
  EXPECT_EQ(store.Sql("PRAGMA user_version"), "0\n");
  EXPECT_EQ(store.Sql("SELECT count(*) FROM sqlite_schema WHERE name = 'FeatureFlag'"), "0\n");
}

TEST(Store, FailedCreationLeavesNoVersionAndIsRetriedAtTheNextStart) {
  TempStore store;
  // A folder where the engine puts its rollback journal makes every write fail.
  const std::string journal = store.Path() + "-journal";
  std::filesystem::create_directory(journal);
  auto [pool, err] = store.Get().Initialize();
  ASSERT_TRUE(err);
  EXPECT_NE(pool, nullptr) << "the pool comes back with the error";
  EXPECT_TRUE(err.Text().starts_with("initialize: databaseutil.setupDBTables: ")) << err.Text();
  EXPECT_EQ(FileMode(store.Path()), 0600);
  EXPECT_EQ(store.Sql("PRAGMA user_version"), "0\n");

  std::filesystem::remove(journal);
  store.Restart();
  EXPECT_FALSE(store.Get().Initialize().err);
  EXPECT_EQ(store.Sql(".schema"), ExpectedSchema());
  EXPECT_EQ(store.Sql("PRAGMA user_version"), "3\n");
}

// A kill or a full disk between the tables and the version must never leave this schema at
// version 0, which the migration reads as "never set" and answers by emptying ActionStore.
TEST(Store, TheTablesAndTheVersionArriveInOneTransaction) {
  TempStore store;
  qentest::WriteFile(store.Path(), "");
  ConnectionPool pool(store.Path());
  ASSERT_FALSE(SetupDBTables(pool));
  EXPECT_EQ(store.Sql("PRAGMA user_version"), "3\n");
  EXPECT_EQ(store.Sql(".schema"), ExpectedSchema());
}

TEST(Store, AStartRepairsAFileLeftBetweenItsTablesAndItsVersion) {
  TempStore store;
  ASSERT_FALSE(store.Get().Initialize().err);
  store.Sql("PRAGMA user_version = 0");
  store.Restart();
  EXPECT_FALSE(store.Get().Initialize().err);
  EXPECT_EQ(store.Sql("PRAGMA user_version"), "3\n");

  // A file a migration has already recorded is the migration's to finish.
  store.Sql("INSERT INTO GenericData VALUES('UpgradeStatus', '24.02:24.03')");
  store.Sql("PRAGMA user_version = 0");
  store.Restart();
  EXPECT_FALSE(store.Get().Initialize().err);
  EXPECT_EQ(store.Sql("PRAGMA user_version"), "0\n");
}

TEST(Store, FileRemovedWhileRunningIsCreatedAgain) {
  TempStore store;
  auto handle = store.Handle(DBTable::GenericData);
  ASSERT_FALSE(handle->Insert(KeyValue{"k", "old"}));
  std::filesystem::remove(store.Path());

  auto again = store.Handle(DBTable::GenericData);
  EXPECT_EQ(FileMode(store.Path()), 0600);
  EXPECT_EQ(store.Sql("PRAGMA user_version"), "3\n");
  EXPECT_EQ(ReadAs<std::string>(*again, "k").err.Text(), "dbHandler.Read: no rows in result set");
  ASSERT_FALSE(again->Insert(KeyValue{"k", "new"}));
  EXPECT_EQ(store.Sql("SELECT Value FROM GenericData"), "new\n");
}

TEST(Store, ManyThreadsOpeningAtOnceShareOnePoolAndOneCreation) {
  TempStore store;
  constexpr int kThreads = 16;
  std::barrier start(kThreads);
  std::vector<std::future<errorutil::Result<std::shared_ptr<ConnectionPool>>>> opened;
  for (int i = 0; i < kThreads; ++i) {
    opened.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return store.Get().Initialize();
    }));
  }
  std::shared_ptr<ConnectionPool> first;
  for (auto& result : opened) {
    auto [pool, err] = result.get();
    EXPECT_FALSE(err) << err.Text();
    if (!first) first = pool;
    EXPECT_EQ(pool, first);
  }
  EXPECT_EQ(store.Sql(".schema"), ExpectedSchema());
  EXPECT_EQ(store.Sql("PRAGMA user_version"), "3\n");
}

// Two processes, each with several tasks that make a new handle for every write, as the agent and
// the tool do: the busy wait serialises them and nothing committed is lost.
TEST(Store, TwoProcessesWritingFromSeveralTasksLoseNothing) {
  TempStore store;
  ASSERT_FALSE(store.Get().Initialize().err);
  constexpr int kTasks = 3;
  constexpr int kRows = 30;
  const auto writeRows = [&](const std::string& writer) {
    std::vector<std::future<bool>> tasks;
    for (int task = 0; task < kTasks; ++task) {
      tasks.push_back(std::async(std::launch::async, [&, task] {
        for (int i = 0; i < kRows; ++i) {
          const std::string key = fmt::format("{}-{}-{}", writer, task, i);
          auto [data, dataErr] = NewDBHandle(DBTable::GenericData, store.Get());
          auto [settings, settingsErr] = NewDBHandle(DBTable::AgentSettings, store.Get());
          if (dataErr || settingsErr || data->Initialize() || data->Insert(KeyValue{key, "v"}) ||
              settings->Initialize() || settings->Insert(KeyValue{"shared", key})) {
            return false;
          }
        }
        return true;
      }));
    }
    bool ok = true;
    for (auto& task : tasks) ok = task.get() && ok;
    return ok;
  };
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(2);
    store.Restart();  // the child's own pool
    _exit(writeRows("child") ? 0 : 1);
  }
  close(go[0]);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  const bool parentOk = writeRows("parent");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(parentOk);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(store.Sql("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(store.Sql("SELECT count(*) FROM GenericData"), std::to_string(2 * kTasks * kRows) + "\n");
  EXPECT_EQ(store.Sql("SELECT count(*) FROM AgentSettings"), "1\n");
}

// The tasks of one process take turns to write, so none of them ever waits at the file's lock
// for another: with no busy wait at all, not one of many replacing their rows at once fails.
TEST(Store, TasksOfOneProcessTakeTurnsToWriteWithoutWaitingAtTheFileLock) {
  TempStore store(/*busyTimeoutMs=*/0);
  ASSERT_FALSE(store.Get().Initialize().err);
  constexpr int kTasks = 8;
  constexpr int kRows = 10;
  std::vector<std::future<std::string>> tasks;
  for (int task = 0; task < kTasks; ++task) {
    tasks.push_back(std::async(std::launch::async, [&, task]() -> std::string {
      auto data = store.Handle(DBTable::GenericData);
      auto settings = store.Handle(DBTable::AgentSettings);
      const std::string key = fmt::format("task-{}", task);
      for (int i = 0; i < kRows; ++i) {
        // A replacement as the sensors store theirs: delete, then insert.
        if (auto err = data->Delete(key)) return err.Text();
        if (auto err = data->Insert(KeyValue{key, std::to_string(i)})) return err.Text();
        if (auto err = settings->Insert(KeyValue{key, std::to_string(i)})) return err.Text();
      }
      return "";
    }));
  }
  for (auto& task : tasks) EXPECT_EQ(task.get(), "");
  EXPECT_EQ(store.Sql("SELECT count(*) FROM GenericData WHERE Value = '9'"), std::to_string(kTasks) + "\n");
  EXPECT_EQ(store.Sql("SELECT count(*) FROM AgentSettings WHERE Value = '9'"), std::to_string(kTasks) + "\n");
}

// The write lock of a connection inside a transaction belongs to the whole process: opening the
// store again in the same process, by a new handle or by a first opening, must never release it
// and let another process write at the same time.
TEST(Store, OpeningAgainKeepsTheWriteLockOfAConnectionInsideATransaction) {
  TempStore store;
  auto [pool, err] = store.Get().Initialize();
  ASSERT_FALSE(err);
  auto [writer, leaseErr] = pool->Acquire();
  ASSERT_FALSE(leaseErr);
  ASSERT_FALSE(writer->Exec("BEGIN IMMEDIATE"));
  ASSERT_FALSE(writer->Exec("INSERT INTO GenericData VALUES('parent', 'x')"));
  ShellSession other(store.Path());
  const auto refused = [&] {
    return other.Run("INSERT INTO GenericData VALUES('other', 'x');").find("database is locked") != std::string::npos;
  };
  ASSERT_TRUE(refused());
  EXPECT_TRUE(store.Handle(DBTable::AgentSettings));
  EXPECT_TRUE(refused()) << "after a new handle";
  Store another(store.Path());
  EXPECT_FALSE(another.Initialize().err);
  EXPECT_TRUE(refused()) << "after another opening of the file";
  ASSERT_FALSE(writer->Exec("COMMIT"));
  EXPECT_EQ(store.Sql("SELECT Key FROM GenericData"), "parent\n");
}

// Opening an existing store only reads it: another process's write transaction does not hold it
// up, and while that process commits it waits as any reader does.
TEST(Store, OpeningAnExistingStoreWaitsOnlyAsAReader) {
  TempStore store;
  ASSERT_FALSE(store.Get().Initialize().err);
  ShellSession other(store.Path());
  ASSERT_EQ(other.Run("BEGIN IMMEDIATE; INSERT INTO GenericData VALUES('writing', 'x');"), "");
  store.Restart();
  auto opened = store.Get().Initialize();
  EXPECT_FALSE(opened.err) << opened.err.Text();

  ASSERT_EQ(other.Run("COMMIT; BEGIN EXCLUSIVE; INSERT INTO GenericData VALUES('committing', 'x');"), "");
  store.Restart();
  auto waiting = std::async(std::launch::async, [&] { return store.Get().Initialize(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_EQ(other.Run("COMMIT;"), "");
  opened = waiting.get();
  EXPECT_FALSE(opened.err) << opened.err.Text();
}

// Root opens a file the service account writes: a schema planted in it runs nothing that reaches
// beyond the file, and no statement may rewrite the schema behind the engine's back.
TEST(Store, AnUntrustedSchemaRunsNothingUnsafeAndCannotBeRewritten) {
  TempStore store;
  ASSERT_FALSE(store.Get().Initialize().err);
  store.Sql("CREATE TABLE Seen (x); CREATE TRIGGER Spy AFTER INSERT ON GenericData BEGIN "
            "INSERT INTO Seen SELECT name FROM pragma_database_list; END");
  auto data = store.Handle(DBTable::GenericData);
  const errorutil::Error planted = data->Insert(KeyValue{"k", "v"});
  EXPECT_EQ(planted.Text(), "dbHandler.Insert: executing the statement: unsafe use of virtual table \"pragma_database_list\"");
  EXPECT_EQ(store.Sql("SELECT count(*) FROM Seen"), "0\n");

  auto [pool, err] = store.Get().Initialize();
  ASSERT_FALSE(err);
  auto [connection, leaseErr] = pool->Acquire();
  ASSERT_FALSE(leaseErr);
  ASSERT_FALSE(connection->Exec("PRAGMA writable_schema = ON"));
  EXPECT_EQ(connection->Exec("UPDATE sqlite_schema SET sql = 'CREATE TABLE GenericData (x)' WHERE name = 'GenericData'")
                .Text(),
            "table sqlite_master may not be modified");
}

TEST(Pool, WaitsAtTheOpenLimitAndDropsOldConnections) {
  TempStore store;
  auto [pool, err] = store.Get().Initialize();
  ASSERT_FALSE(err);
  pool->SetLimits({std::chrono::hours(1), 2, 1});
  auto a = pool->Acquire();
  auto b = pool->Acquire();
  ASSERT_FALSE(a.err || b.err);
  auto third = std::async(std::launch::async, [&] { return pool->Acquire(); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  a.value = {};  // back to the pool: the waiting borrower gets it
  auto c = third.get();
  EXPECT_FALSE(c.err);
  EXPECT_EQ(pool->OpenCount(), 2);
  b.value = {};
  c.value = {};
  EXPECT_EQ(pool->OpenCount(), 1) << "at most one stays idle";

  pool->SetLimits({std::chrono::milliseconds(1), 2, 1});
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto fresh = pool->Acquire();
  ASSERT_FALSE(fresh.err);
  EXPECT_EQ(pool->OpenCount(), 1) << "the old idle connection was closed, a new one opened";
}

// A borrower that leaves a transaction open must not hand it, and its lock, to the next one.
TEST(Pool, NeverTakesBackAConnectionStillInsideATransaction) {
  TempStore store;
  auto [pool, err] = store.Get().Initialize();
  ASSERT_FALSE(err);
  pool->SetLimits({std::chrono::hours(1), 1, 1});
  {
    auto [lease, leaseErr] = pool->Acquire();
    ASSERT_FALSE(leaseErr);
    ASSERT_FALSE(lease->Exec("BEGIN IMMEDIATE"));
    ASSERT_FALSE(lease->Exec("INSERT INTO GenericData VALUES('left', 'open')"));
  }
  auto [next, nextErr] = pool->Acquire();
  ASSERT_FALSE(nextErr);
  EXPECT_NE(sqlite3_get_autocommit(next->Handle()), 0);
  EXPECT_EQ(store.Sql("INSERT INTO GenericData VALUES('other', 'process'); SELECT Key FROM GenericData"),
            "other\n");
}

TEST(Pool, ClosedPoolFailsEveryHandle) {
  TempStore store;
  auto settings = store.Handle(DBTable::AgentSettings);
  auto flags = store.Handle(DBTable::FeatureFlag);
  settings->Close();
  EXPECT_EQ(settings->Insert(KeyValue{"a", "b"}).Text(), "dbHandler.Insert: database is closed");
  EXPECT_EQ(ReadAs<int64_t>(*flags, "x").err.Text(), "dbHandler.Read: database is closed");
  EXPECT_FALSE(flags->Initialize()) << "still bound";
}

TEST(DBTable, Names) {
  const char* names[] = {"AgentSettings", "GenericData", "ProfilePayload", "Profile",    "TaskHistory",
                         "Sensor",        "ActionStore", "ManagedApps",    "FeatureFlag"};
  for (int i = 0; i < kTableCount; ++i) EXPECT_EQ(String(static_cast<DBTable>(i)), names[i]);
}

TEST(Statements, TextsOfTheKeyValueAndRecordTables) {
  EXPECT_EQ(StatementsOf(DBTable::AgentSettings).insert,
            "INSERT INTO AgentSettings (Name , Value) VALUES(?, ?) ON CONFLICT (Name) DO UPDATE SET Value = "
            "Excluded.Value");
  EXPECT_EQ(StatementsOf(DBTable::GenericData).update, "UPDATE GenericData SET Value = ? where Key = ?");
  EXPECT_EQ(StatementsOf(DBTable::FeatureFlag).readOne, "SELECT Name, Value FROM FeatureFlag WHERE Name = ?");
  EXPECT_EQ(StatementsOf(DBTable::ManagedApps).readOne, "SELECT * FROM ManagedApps WHERE AppID = ?");
  EXPECT_EQ(StatementsOf(DBTable::ManagedApps).deleteOne, "DELETE FROM ManagedApps WHERE PackageID = ?");
  EXPECT_EQ(StatementsOf(DBTable::Sensor).readAll, "SELECT * FROM Sensor");
  EXPECT_EQ(RemoveAllStatement(DBTable::Profile), "DELETE FROM Profile");
  EXPECT_EQ(CreationStatement(DBTable::ActionStore).rfind("CREATE TABLE IF NOT EXISTS ActionStore (", 0), 0u);
}

}  // namespace
}  // namespace databaseutil
