#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logger/logger.h"
#include "logger/rotating_writer.h"
#include "logger/test_files.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace logger {
namespace {

constexpr const char* kLogFolder = "/var/log/qen-duvo";

struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

const passwd& ServiceAccount() {
  const passwd* account = getpwnam("qenuser");
  if (account == nullptr) ADD_FAILURE() << "no qenuser in the sandbox";
  static const passwd none{};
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
    ASSERT_TRUE(writer.Write(std::string(60, 'a') + "\n"));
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

}  // namespace
}  // namespace logger
