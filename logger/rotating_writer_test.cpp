/*
 * Drives RotatingWriter with entries of 32 bytes against a limit of 320, so ten fill a file and
 * the eleventh rotates it. WriteLines destroys its writer before returning, which finishes the
 * clean-up, and the tests then check the backups and app.log on disk. Other tests keep a writer
 * open to check single results of Write, file modes, and paths that hold a link or a FIFO.
 */
#include "logger/rotating_writer.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "logger/test_files.h"
#include "tests/support/files.h"

namespace logger {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

// Exactly 32 bytes with the break for numbers 0 to 9999; kLimit and the counts expected below
// depend on it.
std::string Line(int number) { return fmt::format("entry {:04} of the rotation test\n", number); }

std::string Lines(int from, int to) {
  std::string lines;
  for (int i = from; i < to; ++i) lines += Line(i);
  return lines;
}

// lstat reports on a link itself rather than its target. The mask drops the file type bits, and a
// path that cannot be read gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class RotatingWriterTest : public ::testing::Test {
 protected:
  static constexpr int64_t kLimit = 10 * 32;  // ten entries of 32 bytes

  // With keep and days both 0 nothing is pruned: the first test below still finds all nine of its
  // backups.
  RotationPolicy Policy(int32_t keep, int32_t days = 0) const {
    return {.maxSizeBytes = kLimit, .backups = {.maxBackups = keep, .maxAgeDays = days, .compress = true}};
  }
  // Writes entries [from, to) with a writer that is closed afterwards, its clean-up done.
  void WriteLines(int from, int to, const RotationPolicy& policy) {
    RotatingWriter writer(dir_ / "app.log", policy);
    for (int i = from; i < to; ++i) ASSERT_TRUE(writer.Write(Line(i)));
  }
  std::vector<std::string> Backups() const {
    std::vector<std::string> backups;
    for (const std::string& name : testfiles::ListFolder(dir_.Path())) {
      if (name != "app.log") backups.push_back(name);
    }
    return backups;
  }

  qentest::TempDir dir_;
};

// Entries 0 to 89 fill nine files of ten, each moved away when the next entry would make 320 + 32
// bytes, and entries 90 to 94 stay in app.log. An unpacked size of exactly 320 shows that no entry
// was split.
TEST_F(RotatingWriterTest, RotatesIntoGzipBackupsWithoutLosingOrSplittingEntries) {
  WriteLines(0, 95, Policy(0));

  const std::vector<std::string> backups = Backups();
  EXPECT_THAT(backups, SizeIs(9));
  EXPECT_THAT(backups, Each(MatchesRegex(R"(app-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}\.[0-9]{3}\.log\.gz)")));
  for (const std::string& backup : backups) {
    EXPECT_TRUE(testfiles::GzipTestPasses(dir_ / backup)) << backup;
    EXPECT_EQ(testfiles::Gunzip(dir_ / backup).size(), kLimit) << backup;
  }
  EXPECT_EQ(testfiles::ReadLogAndBackups(dir_.Path(), "app"), Lines(0, 95));
  EXPECT_EQ(qentest::ReadFile(dir_ / "app.log"), Lines(90, 95));
}

// The three newest backups hold entries 60 to 69, 70 to 79 and 80 to 89, and app.log holds 90 to
// 94, so the text read back starts at 60.
TEST_F(RotatingWriterTest, KeepsTheConfiguredNumberOfNewestBackups) {
  WriteLines(0, 95, Policy(3));
  ASSERT_THAT(Backups(), SizeIs(3));
  EXPECT_EQ(testfiles::ReadLogAndBackups(dir_.Path(), "app"), Lines(60, 95));
}

TEST_F(RotatingWriterTest, RemovesBackupsPastTheAgeLimitWhenOpened) {
  using namespace std::chrono;
  const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const BackupNames names(dir_ / "app.log");
  const int64_t day = 24 * 60 * 60 * 1000;
  // The file is written just now, so only the time in its name can make it 31 days old.
  qentest::WriteFile(dir_ / (names.For(now - 31 * day) + ".gz"), "");
  const std::string recent = names.For(now - 29 * day);
  qentest::WriteFile(dir_ / recent, "recent\n");

  // One entry is enough: the first Write opens the log, and opening requests the clean-up. It
  // removes the backup of 31 days and compresses the one of 29.
  WriteLines(0, 1, Policy(0, 30));
  EXPECT_THAT(Backups(), ElementsAre(recent + ".gz"));
  EXPECT_EQ(testfiles::Gunzip(dir_ / (recent + ".gz")), "recent\n");
}

// Eight entries and two more make exactly 320 bytes, which still fits. Nine entries and one byte
// make 289, and another 32 would give 321, so the file is moved away first with its odd byte
// intact.
TEST_F(RotatingWriterTest, AppendsToAnExistingFileOnlyWhileTheEntryFits) {
  qentest::WriteFile(dir_ / "app.log", Lines(0, 8));
  WriteLines(8, 10, Policy(0));
  EXPECT_THAT(Backups(), ElementsAre());
  qentest::WriteFile(dir_ / "app.log", Lines(0, 9) + "x");
  WriteLines(9, 10, Policy(0));
  ASSERT_THAT(Backups(), SizeIs(1));
  EXPECT_EQ(testfiles::Gunzip(dir_ / Backups()[0]), Lines(0, 9) + "x");
  EXPECT_EQ(qentest::ReadFile(dir_ / "app.log"), Line(9));
}

TEST_F(RotatingWriterTest, RotatesALogNamedRelativeToTheCurrentFolder) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  {
    // The inner block closes the writer before the current folder changes back, because it looks
    // its folder up by the relative path again at a rotation.
    RotatingWriter writer("app.log", Policy(0));
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(writer.Write(Line(i)));
  }
  std::filesystem::current_path(previous);
  EXPECT_THAT(Backups(), ElementsAre(MatchesRegex(R"(app-.*\.log\.gz)")));
  EXPECT_EQ(testfiles::ReadLogAndBackups(dir_.Path(), "app"), Lines(0, 15));
}

// 321 bytes are refused before the file is even opened. 320 are accepted, but with 32 already in
// the file they force a rotation, so app.log ends up holding that entry alone.
TEST_F(RotatingWriterTest, DropsAnEntryLongerThanTheLimit) {
  RotatingWriter writer(dir_ / "app.log", Policy(0));
  EXPECT_FALSE(writer.Write(std::string(kLimit + 1, 'x')));
  EXPECT_TRUE(writer.Write(Line(0)));
  EXPECT_TRUE(writer.Write(std::string(kLimit, 'y')));
  EXPECT_EQ(qentest::ReadFile(dir_ / "app.log"), std::string(kLimit, 'y'));
}

TEST_F(RotatingWriterTest, GivesNewFilesTheirModeAndReplacementsTheOldMode) {
  // This mask would cut 0644 down to 0600 at creation; the expected mode shows that the writer
  // sets it again on the open file.
  const mode_t oldMask = umask(077);
  {
    RotatingWriter writer(dir_ / "logs/nested/app.log", Policy(0));
    ASSERT_TRUE(writer.Write(Line(0)));
    EXPECT_EQ(ModeOf(dir_ / "logs/nested/app.log"), 0644u);
    chmod((dir_ / "logs/nested/app.log").c_str(), 0640);
    // A full-size entry forces the rotation, and the replacement takes over the 0640 set just
    // above instead of the default 0644.
    ASSERT_TRUE(writer.Write(std::string(kLimit, 'x')));
    EXPECT_EQ(ModeOf(dir_ / "logs/nested/app.log"), 0640u);
  }
  umask(022);  // folders get 0744 under the usual mask
  RotatingWriter writer(dir_ / "made/app.log", Policy(0));
  const bool written = writer.Write(Line(0));
  // The mask belongs to the whole process, so it is put back as soon as the write is done.
  umask(oldMask);
  EXPECT_TRUE(written);
  EXPECT_EQ(ModeOf(dir_ / "made"), 0744u);
}

// Creating the file fails because the name is taken, and the second open, without O_CREAT, has to
// refuse what it finds. Write then returns false with no file open, and the link's target keeps
// its text.
TEST_F(RotatingWriterTest, NeverWritesThroughALinkOrIntoAFifoAtTheLogPath) {
  qentest::WriteFile(dir_ / "target", "untouched\n");
  ASSERT_EQ(symlink((dir_ / "target").c_str(), (dir_ / "app.log").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo.log").c_str(), 0644), 0);

  RotatingWriter linked(dir_ / "app.log", Policy(0));
  EXPECT_FALSE(linked.Write(Line(0)));
  EXPECT_EQ(qentest::ReadFile(dir_ / "target"), "untouched\n");
  RotatingWriter fifo(dir_ / "fifo.log", Policy(0));
  EXPECT_FALSE(fifo.Write(Line(0))) << "returns at once instead of waiting for a reader";
}

}  // namespace
}  // namespace logger
