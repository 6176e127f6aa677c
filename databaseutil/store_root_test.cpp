// The process store in the installation's data directory, inside the sandbox.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <functional>
#include <future>

#include "databaseutil/handle.h"
#include "databaseutil/store_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/service_account.h"

namespace databaseutil {
namespace {

constexpr char kDataDirectory[] = "/var/opt/obrinth/qen-duvo/data";
constexpr char kDatabase[] = "/var/opt/obrinth/qen-duvo/data/AgentData.db";

void UseDataDirectory() {
  qentest::WriteFile("/etc/qen-duvo.conf", std::string("<paths><data>") + kDataDirectory + "</data></paths>");
  std::filesystem::create_directories(kDataDirectory);
}

TEST(ProcessStore, ManyTasksOpeningFirstCreateOneFileOwnedByTheServiceAccount) {
  QEN_REQUIRE_SANDBOX();
  UseDataDirectory();
  const mode_t mask = umask(022);
  constexpr int kTasks = 12;
  std::barrier start(kTasks);
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < kTasks; ++i) {
    results.push_back(std::async(std::launch::async, [&, i]() -> std::string {
      auto [handle, err] = NewDBHandle(DBTable::GenericData);
      if (err) return err.Text();
      start.arrive_and_wait();
      if (auto initErr = handle->Initialize()) return initErr.Text();
      if (auto insertErr = handle->Insert(KeyValue{"task" + std::to_string(i), "done"})) return insertErr.Text();
      return "";
    }));
  }
  for (auto& result : results) EXPECT_EQ(result.get(), "");
  EXPECT_EQ(umask(mask), 022) << "the process mask is left alone";

  struct stat st {};
  ASSERT_EQ(stat(kDatabase, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);
  const passwd* account = getpwnam("qenuser");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(st.st_uid, account->pw_uid);
  EXPECT_EQ(st.st_gid, account->pw_gid);
  EXPECT_EQ(Sqlite3(kDatabase, {"PRAGMA user_version"}), "3\n");
  EXPECT_EQ(Sqlite3(kDatabase, {"SELECT count(*) FROM GenericData"}), std::to_string(kTasks) + "\n");
  EXPECT_EQ(Sqlite3(kDatabase, {"SELECT count(*) FROM sqlite_schema WHERE type = 'table'"}), "9\n");
}

// The data folder belongs to the service account: a link or a FIFO it plants under the store's
// name is refused, never opened in its place or waited on.
TEST(ProcessStore, ALinkOrFifoPlantedAtTheDatabasePathIsRefused) {
  QEN_REQUIRE_SANDBOX();
  alarm(60);  // waiting on the FIFO ends the test here, as a failure
  UseDataDirectory();
  ASSERT_TRUE(qentest::MakeServiceAccountFolder(kDataDirectory));
  const std::string other = "/etc/qen-other.db";
  Sqlite3(other, {"CREATE TABLE Kept (x)"});
  ASSERT_TRUE(qentest::AsServiceAccount([&] { return symlink(other.c_str(), kDatabase) == 0; }));

  auto [handle, err] = NewDBHandle(DBTable::GenericData);
  ASSERT_FALSE(err);
  EXPECT_TRUE(handle->Initialize());
  EXPECT_EQ(Sqlite3(other, {".tables"}), "Kept\n");

  ASSERT_EQ(unlink(kDatabase), 0);
  ASSERT_TRUE(qentest::AsServiceAccount([&] { return mkfifo(kDatabase, 0666) == 0; }));
  EXPECT_TRUE(handle->Initialize());
  alarm(0);
}

// A store the caller may read but not write is opened read-only, not taken for a missing one:
// reads work and a write fails with the engine's reason. One the caller may not read at all
// fails to open, naming why.
TEST(ProcessStore, AStoreThatCanOnlyBeReadIsOpenedReadOnly) {
  QEN_REQUIRE_SANDBOX();
  UseDataDirectory();
  {
    auto [handle, err] = NewDBHandle(DBTable::GenericData);
    ASSERT_FALSE(err || handle->Initialize() || handle->Insert(KeyValue{"k", "v"}));
  }
  ASSERT_EQ(chown(kDatabase, 0, 0), 0);
  ASSERT_EQ(chmod(kDatabase, 0644), 0);
  const auto asServiceAccount = [](const std::function<std::string()>& step) {
    int out[2];
    if (pipe(out) != 0) return std::string("pipe failed");
    const bool ran = qentest::AsServiceAccount([&] {
      const std::string result = step();
      return write(out[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    });
    close(out[1]);
    std::string result(ran ? "" : "(the step did not run) ");
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    return result;
  };
  const auto readAndWrite = [] {
    Store store(kDatabase);  // the child's own, as a process of the service account has
    auto [handle, err] = NewDBHandle(DBTable::GenericData, store);
    if (!err) err = handle->Initialize();
    if (err) return err.Text();
    auto [value, readErr] = ReadAs<std::string>(*handle, "k");
    return value + "|" + readErr.Text() + "|" + handle->Insert(KeyValue{"x", "y"}).Text();
  };
  EXPECT_EQ(asServiceAccount(readAndWrite), "v||dbHandler.Insert: executing the statement: attempt to write a readonly database");

  ASSERT_EQ(chmod(kDatabase, 0600), 0);
  EXPECT_EQ(asServiceAccount(readAndWrite),
            "dbHandler.Initialize: initialize: opening the pool: unable to open database file: Permission denied");
}

}  // namespace
}  // namespace databaseutil
