/*
 * Covers the logging behaviour that depends on running as root: who owns the log folder and its
 * files, and how clean-up treats FIFOs among the backups. The tests log through the public calls
 * or a RotatingWriter, finish it by Close or by leaving a scope, and only then inspect the disk.
 * That order matters because compression has to be over before files are listed or read.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "logger/logger.h"
#include "logger/rotating_writer.h"
#include "logger/test_files.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/service_account.h"

namespace logger {
namespace {

constexpr const char* kLogFolder = "/var/log/qen-duvo";

struct stat StatOf(const std::string& path) {
  struct stat status {};
  // lstat reports on a link itself, not on its target.
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

const passwd& ServiceAccount() {
  const passwd* account = getpwnam("qenuser");
  if (account == nullptr) ADD_FAILURE() << "no qenuser in the sandbox";
  static const passwd none{};
  // The zero-filled entry lets the caller go on after the failure is recorded, without a null
  // dereference.
  return account ? *account : none;
}

TEST(LoggerAsRoot, MakesTheDefaultFolderForTheServiceAccountAndLogsThere) {
  QEN_REQUIRE_SANDBOX();
  Initialize("qenDuvoUtil", 1, 1, 3, 30, "");
  I("started");
  Close();
  const struct stat folder = StatOf(kLogFolder);
  EXPECT_EQ(folder.st_mode & 07777, 0755u);
  EXPECT_EQ(folder.st_uid, ServiceAccount().pw_uid);
  EXPECT_EQ(folder.st_gid, ServiceAccount().pw_gid);
  EXPECT_NE(qentest::ReadFile(std::string(kLogFolder) + "/qenDuvoUtil.log").find(" I logger_root_test.cpp:"),
            std::string::npos);
}

TEST(LoggerAsRoot, LeavesAnExistingFolderAsItIs) {
  QEN_REQUIRE_SANDBOX();
  // Mode 0700 differs from the 0755 a new folder gets, so a change by Initialize would show.
  ASSERT_EQ(mkdir(kLogFolder, 0700), 0);
  Initialize("qenDuvoAgent", 1, 1, 3, 30, "");
  I("started");
  Close();
  const struct stat folder = StatOf(kLogFolder);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, 0u);
}

TEST(LoggerAsRoot, RotatedFilesKeepTheOwnerAndModeOfTheFileTheyReplace) {
  QEN_REQUIRE_SANDBOX();
  qentest::TempDir dir;
  const std::string log = dir / "app.log";
  const passwd& account = ServiceAccount();
  {
    RotatingWriter writer(log, {.maxSizeBytes = 64, .backups = {.maxBackups = 0, .maxAgeDays = 0, .compress = true}});
    // Each entry is 61 bytes, so the first fits the 64-byte limit and the second would bring the
    // file to 122, which forces a rotation.
    ASSERT_TRUE(writer.Write(std::string(60, 'a') + "\n"));
    // Owner and mode change between the writes, so both the compressed backup and the new log file
    // must take them from the old file.
    ASSERT_EQ(chown(log.c_str(), account.pw_uid, account.pw_gid), 0);
    ASSERT_EQ(chmod(log.c_str(), 0640), 0);
    ASSERT_TRUE(writer.Write(std::string(60, 'b') + "\n"));
  }
  std::vector<std::string> files = testfiles::ListFolder(dir.Path());
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& file : files) {
    const struct stat status = StatOf(dir / file);
    EXPECT_EQ(status.st_uid, account.pw_uid) << file;
    EXPECT_EQ(status.st_gid, account.pw_gid) << file;
    EXPECT_EQ(status.st_mode & 07777, 0640u) << file;
  }
}

// The log folder belongs to the service account, which may plant a FIFO under a backup's name
// or its ".gz" name. The clean-up must neither wait on one nor write into it, so a root tool
// command still ends at once.
TEST(LoggerAsRoot, FifosPlantedAmongTheBackupsNeverHoldUpTheExit) {
  QEN_REQUIRE_SANDBOX();
  const BackupNames names(std::string(kLogFolder) + "/qenDuvoUtil.log");
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // Backups of two hours and one hour lie within the 30 days and the count of five, so clean-up
  // tries to compress both.
  const std::string fifoBackup = names.Folder() + names.For(now - 2 * 3600 * 1000);
  const std::string plainBackup = names.Folder() + names.For(now - 3600 * 1000);

  // A child process takes the alarm signal, so a hang ends the child and not the test run.
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);  // a clean-up stuck on a FIFO ends here, failing the test
    // Comes before the planting because it makes the folder that the service account then writes
    // to.
    Initialize("qenDuvoUtil", 1, 5, 3, 30, "");
    const bool planted = qentest::AsServiceAccount([&] {
      qentest::WriteFile(plainBackup, "old entries\n");
      return mkfifo(fifoBackup.c_str(), 0666) == 0 && mkfifo((plainBackup + ".gz").c_str(), 0666) == 0;
    });
    I("started");
    Close();
    // _exit skips the exit handlers, including those the child inherited from the test program.
    _exit(planted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // GzipFile refuses a FIFO as its source, so this one stays in place.
  EXPECT_TRUE(S_ISFIFO(StatOf(fifoBackup).st_mode));
  // The FIFO under the ".gz" name is unlinked first, and the archive is created as a new regular
  // file.
  EXPECT_EQ(testfiles::Gunzip(plainBackup + ".gz"), "old entries\n");
  EXPECT_TRUE(S_ISREG(StatOf(plainBackup + ".gz").st_mode));
}

}  // namespace
}  // namespace logger
