/*
 * Runs single clean-up passes over a temporary folder and compares the files left with an exact
 * list. Backup ages come from the times written in the names, measured against a fixed "now", so
 * neither the system clock nor file timestamps affect the outcome. Each test builds its backups,
 * calls CleanBackups with one policy, and checks what was removed, kept or compressed.
 */
#include "logger/backups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logger/test_files.h"
#include "tests/support/files.h"

namespace logger {
namespace {

using ::testing::ElementsAreArray;

constexpr int64_t kNow = 1709647331123;
constexpr int64_t kDay = 24 * 60 * 60 * 1000;

class CleanBackupsTest : public ::testing::Test {
 protected:
  // Writes a backup of the given age in days (".gz" suffix: stored as is, not compressed).
  std::string Backup(int64_t ageMillis, const std::string& suffix = "",
                     const std::string& content = "entry\n") {
    // The age is in milliseconds, so callers pass multiples of kDay.
    const std::string name = names_.For(kNow - ageMillis) + suffix;
    qentest::WriteFile(dir_ / name, content);
    return name;
  }

  std::vector<std::string> Files() const { return testfiles::ListFolder(dir_.Path()); }

  qentest::TempDir dir_;
  // Must stay below dir_: its initialiser uses that folder, and members are built in declaration
  // order.
  BackupNames names_{dir_ / "app.log"};
};

TEST_F(CleanBackupsTest, KeepsTheNewestBackupsCountingAPlainAndGzipPairAsOne) {
  Backup(4 * kDay);
  Backup(3 * kDay, ".gz");
  const std::string pairPlain = Backup(2 * kDay);
  const std::string pairGz = Backup(2 * kDay, ".gz");
  const std::string newest = Backup(1 * kDay);
  // The backup of other.log is the oldest at nine days, but its prefix differs, so it is neither
  // counted nor removed.
  const std::vector<std::string> unrelated = {
      "app.log", "notes.txt", "app-yesterday.log", BackupNames(dir_ / "other.log").For(kNow - 9 * kDay)};
  for (const std::string& name : unrelated) qentest::WriteFile(dir_ / name, "keep\n");

  // Four rotation times exist, at 4, 3, 2 and 1 days. Keeping two drops the first two and leaves
  // three files, because the pair shares one time.
  CleanBackups(names_, {.maxBackups = 2, .maxAgeDays = 0, .compress = false}, kNow);

  std::vector<std::string> expected = unrelated;
  expected.insert(expected.end(), {pairPlain, pairGz, newest});
  // ElementsAreArray compares in order, so the expected names are sorted.
  std::sort(expected.begin(), expected.end());
  EXPECT_THAT(Files(), ElementsAreArray(expected));
}

TEST_F(CleanBackupsTest, RemovesBackupsOlderThanTheAgeLimitAfterTheCount) {
  Backup(40 * kDay, ".gz");
  Backup(31 * kDay);
  const std::string young = Backup(29 * kDay);
  const std::string newest = Backup(1 * kDay, ".gz");

  // Four backups are under the limit of five, so age alone decides: 40 and 31 days go, 29 stays.
  CleanBackups(names_, {.maxBackups = 5, .maxAgeDays = 30, .compress = false}, kNow);
  EXPECT_THAT(Files(), ElementsAreArray({young, newest}));

  // With the clock a year ahead, a 30-day limit still in force would remove both.
  CleanBackups(names_, {.maxBackups = 0, .maxAgeDays = 0, .compress = false}, kNow + 365 * kDay);
  EXPECT_THAT(Files(), ElementsAreArray({young, newest})) << "0 keeps any number and any age";
}

TEST_F(CleanBackupsTest, CompressesRemainingBackupsKeepingModeAndContent) {
  const std::string plain = Backup(2 * kDay, "", "first\nsecond\n");
  chmod((dir_ / plain).c_str(), 0640);
  // A ".gz" cut short by a crash beside its plain backup is made again from the plain one.
  const std::string interrupted = Backup(1 * kDay, "", "whole\n");
  qentest::WriteFile(dir_ / (interrupted + ".gz"), "\x1f\x8b");
  // A link named like a backup is neither followed nor compressed.
  qentest::WriteFile(dir_ / "outside", "secret\n");
  // The link has a valid backup name, so it is listed as one, and only opening it for compression
  // fails.
  const std::string link = names_.For(kNow - 3 * kDay);
  ASSERT_EQ(symlink((dir_ / "outside").c_str(), (dir_ / link).c_str()), 0);

  CleanBackups(names_, {.maxBackups = 0, .maxAgeDays = 0, .compress = true}, kNow);

  std::vector<std::string> expected = {link, plain + ".gz", interrupted + ".gz", "outside"};
  std::sort(expected.begin(), expected.end());
  EXPECT_THAT(Files(), ElementsAreArray(expected));
  EXPECT_EQ(testfiles::Gunzip(dir_ / (plain + ".gz")), "first\nsecond\n");
  EXPECT_EQ(testfiles::Gunzip(dir_ / (interrupted + ".gz")), "whole\n");
  EXPECT_TRUE(testfiles::GzipTestPasses(dir_ / (interrupted + ".gz")));
  struct stat status {};
  ASSERT_EQ(stat((dir_ / (plain + ".gz")).c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(qentest::ReadFile(dir_ / "outside"), "secret\n");
}

}  // namespace
}  // namespace logger
