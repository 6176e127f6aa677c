/*
 * Tests three independent parts of the agent: whether a stored next run time may be kept, how the
 * JSON text of the certificate path registry is built up, and how a task that throws is reported.
 * The first two are pure functions checked by value, with no database behind them. The last starts
 * a real task, so its result comes back through a promise that the failure reporter fulfils.
 */
#include "qenDuvoAgent/agent/certpaths.h"
#include "qenDuvoAgent/agent/task.h"
#include "qenDuvoAgent/agent/taskhistory.h"
#include "commonUtils/syncutil/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace agent {
namespace {

TEST(CalculateNextRunTimeTest, KeepsOnlyARhythmOfTheSameIntervalThatHasNotPassed) {
  constexpr int64_t kLast = 1'700'000'000;
  // The stored gap is 3600 s, so 60 minutes: it matches an interval of 60 and neither 30 nor 61.
  const databaseutil::TaskInfo hourly{.Name = "qen_sensorSync", .Interval = 60, .LastRunTime = kLast,
                                      .NextRunTime = kLast + 3600};
  // An expected 0 means the stored time is not kept. The boundary is inclusive: at kLast + 3600
  // the time still counts, one second later it doesn't.
  const struct {
    const char* name;
    int32_t interval;
    int64_t now;
    int64_t expected;
  } cases[] = {
      {"ten minutes after the last run", 60, kLast + 600, kLast + 3600},
      {"exactly at the next run", 60, kLast + 3600, kLast + 3600},
      {"the next run has passed", 60, kLast + 3601, 0},
      {"the interval changed to 30", 30, kLast + 600, 0},
      {"the interval changed to 61", 61, kLast + 600, 0},
      {"a clock set back before the last run", 60, kLast - 600, kLast + 3600},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calculateNextRunTime(hourly, c.interval, c.now), c.expected) << c.name;
  }
  // The gap is compared in whole minutes: 3659 / 60 rounds down to 60, while 3540 / 60 gives 59.
  // Both times lie ahead of now, so only the gap decides.
  databaseutil::TaskInfo uneven = hourly;
  uneven.NextRunTime = kLast + 3659;  // 60 whole minutes still
  EXPECT_EQ(calculateNextRunTime(uneven, 60, kLast + 60), kLast + 3659);
  uneven.NextRunTime = kLast + 3540;
  EXPECT_EQ(calculateNextRunTime(uneven, 60, kLast + 60), 0) << "59 minutes apart";
}

TEST(CreateCertPathsJSONTest, SetsOneNamesPathsAndKeepsTheOthersSorted) {
  auto [first, err] = createCertPathsJSON("zeta", {"/b", "/a"}, "");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(first, R"({"Paths":{"zeta":["/b","/a"]}})");

  // Each result is the stored text of the next call, so this also proves that the output can be
  // read back.
  auto [second, secondErr] = createCertPathsJSON("alpha", {"/c"}, first);
  ASSERT_FALSE(secondErr) << secondErr.Text();
  EXPECT_EQ(second, R"({"Paths":{"alpha":["/c"],"zeta":["/b","/a"]}})");

  auto [replaced, replacedErr] = createCertPathsJSON("zeta", {"/d"}, second);
  ASSERT_FALSE(replacedErr) << replacedErr.Text();
  EXPECT_EQ(replaced, R"({"Paths":{"alpha":["/c"],"zeta":["/d"]}})");

  // The first text fails in parsing; the second is valid JSON whose entry has the wrong type, so
  // it fails only in the conversion.
  for (const char* stored : {"{not json", R"({"Paths":{"a":"not a list"}})"}) {
    auto [json, corrupt] = createCertPathsJSON("a", {"/x"}, stored);
    EXPECT_TRUE(corrupt.Text().starts_with("createCertPathsJSON: ")) << stored << ": " << corrupt.Text();
    EXPECT_EQ(json, "");
  }
}

// The long-lived tasks (the socket server, the listeners, the push channel, a restart request)
// end by an exception with a report, never the agent with them.
TEST(StartTaskTest, AnExceptionEndsOnlyTheTaskWithAReport) {
  // Static because the reporter is a plain function pointer (the + forces that conversion), and
  // such a lambda cannot capture a local.
  static std::promise<std::string> reported;
  syncutil::SetFailureReporter(+[](std::string_view task, std::string_view what) noexcept {
    reported.set_value(std::string(task) + ": " + std::string(what));
  });
  StartTask("throwing", [] { throw std::runtime_error("boom"); });
  auto report = reported.get_future();
  // The limited wait turns a report that never comes into a failure instead of a hang.
  ASSERT_EQ(report.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(report.get(), "throwing: boom");
  // A second report would make set_value throw inside a noexcept function and end the process, so
  // the reporter is taken out again.
  syncutil::SetFailureReporter(nullptr);
}

}  // namespace
}  // namespace agent
