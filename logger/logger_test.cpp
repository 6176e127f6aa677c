#include "logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "logger/test_files.h"
#include "tests/support/files.h"

namespace {

// Counts how often it is formatted.
struct Probe {
  // A pointer, because the formatter gets the probe as const and has to count outside it.
  int* formatted;
};

}  // namespace

template <>
struct fmt::formatter<Probe> : fmt::formatter<std::string_view> {
  auto format(const Probe& probe, format_context& ctx) const {
    ++*probe.formatted;
    return fmt::formatter<std::string_view>::format("probe", ctx);
  }
};

namespace logger {
namespace {

using ::testing::MatchesRegex;

// tm_mon counts from zero and tm_year from 1900, so month 2 prints as 03. The message is not
// treated as a format: "100%d done {}" comes out unchanged, and a message that ends in a break
// gets a second one.
TEST(FormatLine, WritesDateTimeLevelSourceAndTheMessageVerbatim) {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 5;
  time.tm_hour = 4;
  time.tm_min = 2;
  time.tm_sec = 9;
  EXPECT_EQ(FormatLine(Level::W, time, "/src/agent/main.cpp", 42, "100%d done {}"),
            "2024/03/05 04:02:09 W main.cpp:42: 100%d done {}\n");
  EXPECT_EQ(FormatLine(Level::D, time, "main.cpp", 7, "ends in a break\n"),
            "2024/03/05 04:02:09 D main.cpp:7: ends in a break\n\n");
}

class LoggerTest : public ::testing::Test {
 protected:
  // The body runs before dir_ is destroyed, so the log is closed while its folder still exists.
  ~LoggerTest() override { Close(); }
  void Start(int32_t level, int32_t sizeMB = 1) { Initialize("app", sizeMB, 0, level, 0, dir_.Path().string()); }
  std::string Logged() {
    Close();
    return testfiles::ReadLogAndBackups(dir_.Path(), "app");
  }

  qentest::TempDir dir_;
};

TEST_F(LoggerTest, WritesTheCallersFileAndLine) {
  Start(3);
  const int line = __LINE__ + 1;
  I("value {} and {}", 7, "%s%d");
  // The pattern goes through fmt first: {{4}} becomes the regex count {4}, and the single {} takes
  // the line number.
  EXPECT_THAT(Logged(), MatchesRegex(fmt::format(
                            R"([0-9]{{4}}/[0-9]{{2}}/[0-9]{{2}} [0-9]{{2}}:[0-9]{{2}}:[0-9]{{2}} I logger_test\.cpp:{}: value 7 and %s%d)"
                            "\n",
                            line)));
}

TEST_F(LoggerTest, WritesOnlyTheLevelsTheSettingAdmits) {
  const struct {
    int32_t level;
    std::string letters;
  } cases[] = {{-1, ""}, {0, ""}, {1, "E"}, {2, "EW"}, {3, "EWI"}, {4, "EWID"}, {9, "EWID"}};
  for (const auto& c : cases) {
    // A folder for each case, so entries of an earlier level are not counted again.
    qentest::TempDir dir;
    Initialize("app", 1, 0, c.level, 0, dir.Path().string());
    E("entry");
    W("entry");
    I("entry");
    D("entry");
    Close();
    std::istringstream lines(qentest::ReadFile(dir / "app.log"));
    std::string letters;
    // "2024/03/05 04:02:09 " takes 20 characters, so index 20 holds the level letter.
    for (std::string line; std::getline(lines, line);) letters += line.at(20);
    EXPECT_EQ(letters, c.letters) << "level " << c.level;
  }
}

TEST_F(LoggerTest, ABlockedLevelFormatsNothing) {
  int formatted = 0;
  Start(3);
  D("{}", Probe{&formatted});
  EXPECT_EQ(formatted, 0);
  I("{}", Probe{&formatted});
  EXPECT_EQ(formatted, 1);
}

TEST_F(LoggerTest, DropsEntriesOnceClosed) {
  Start(4);
  E("before");
  Close();
  E("after");
  // The pattern must match the whole content, so an "after" line behind "before" would fail it.
  // Logged closes a second time here.
  EXPECT_THAT(Logged(), MatchesRegex(".* E logger_test.cpp:[0-9]+: before\n"));
}

TEST_F(LoggerTest, ManyTasksLoggingAtOnceWriteEveryLineWhole) {
  constexpr int kTasks = 8;
  constexpr int kLinesEach = 2500;  // about 1.8 MB: the 1 MB file rotates on the way
  Start(3, 1);
  std::vector<std::thread> tasks;
  for (int task = 0; task < kTasks; ++task) {
    tasks.emplace_back([task] {
      for (int i = 0; i < kLinesEach; ++i) I("task {} line {:05} {}", task, i, std::string(40, 'x'));
    });
  }
  for (std::thread& task : tasks) task.join();

  const auto wholeLine = MatchesRegex(".* I logger_test.cpp:[0-9]+: task [0-9] line [0-9]{5} x{40}");
  std::set<std::string> seen;
  std::istringstream lines(Logged());
  for (std::string line; std::getline(lines, line);) {
    ASSERT_THAT(line, wholeLine) << line;
    EXPECT_TRUE(seen.insert(line.substr(line.find("task"))).second) << line;
  }
  // With duplicates ruled out, 8 * 2500 = 20000 distinct lines means that none was lost, in the
  // backups or the current file.
  EXPECT_EQ(seen.size(), size_t{kTasks * kLinesEach});
  EXPECT_THAT(testfiles::ListFolder(dir_.Path()), ::testing::Contains(MatchesRegex(R"(app-.*\.log\.gz)")));
}

}  // namespace
}  // namespace logger
