/*
 * Drives the scheduler on a fake clock with a fixed random source, so that start times can be
 * compared exactly. A test adds entries, moves the clock, waits for the run log to reach a count
 * and stops the scheduler before reading the log, so no run is still being recorded. The last test
 * uses the process-wide scheduler on real time instead and only counts runs.
 */
#include "qenDuvoAgent/scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "qenDuvoAgent/scheduler/fake_clock.h"
#include "qenDuvoAgent/scheduler/run_log_test_util.h"

namespace scheduler {
namespace {

using namespace std::chrono_literals;
using testutil::Eventually;
using testutil::Gate;
using testutil::RunLog;

int64_t UnixSeconds(TimePoint time) {
  return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

class SchedulerTest : public ::testing::Test {
 protected:
  // The random start delay is always the largest the bound allows.
  static int Highest(int bound) { return bound - 1; }

  // With a gate given, each run is logged first and then stays executing until the gate lets it
  // pass.
  ScheduleEntry Entry(Type type, Gate* holdAt = nullptr) {
    return {.SType = type, .JobName = "qen_beacon", .Callback = log.Callback(holdAt)};
  }

  FakeClock clock;
  const TimePoint t0 = clock.Now();
  Gate gate;
  RunLog log{clock};
  Scheduler jobs{clock, Highest};  // last: stopped first, while the log and gate still exist
};

TEST_F(SchedulerTest, RefusedEntriesAddNothing) {
  struct Case {
    ScheduleEntry entry;
    std::string want;
  };
  auto with = [&](Type type, auto change) {
    ScheduleEntry entry = Entry(type);
    change(entry);
    return entry;
  };
  // The first two are refused while planning, the others by the job scheduler. In the last one the
  // highest draw below 10 is 9, which is why the message shows a start time ending in 9.
  const Case cases[] = {
      {with(Type::Minutes, [](auto&) {}), "scheduler.AddJob: qen_beacon: invalid interval"},
      {with(static_cast<Type>(9), [](auto& e) { e.Minutes = 5; }),
       "scheduler.AddJob: qen_beacon: invalid schedule type: 9"},
      {with(Type::Minutes, [](auto& e) { e.Minutes = -5; }),
       "scheduler.AddJob: qen_beacon: the interval must be greater than zero"},
      {with(Type::Hours, [](auto&) {}),
       "scheduler.AddJob: qen_beacon: the interval must be greater than zero"},
      {with(Type::Days, [](auto& e) { e.Daily = -1; }),
       "scheduler.AddJob: qen_beacon: the interval must be greater than zero"},
      {with(Type::Weeks, [](auto&) {}),
       "scheduler.AddJob: qen_beacon: the interval must be greater than zero"},
      {with(Type::Minutes, [](auto& e) { e.Minutes = 5, e.Callback = nullptr; }),
       "scheduler.AddJob: qen_beacon: the job has nothing to run"},
      {with(Type::Minutes,
            [](auto& e) { e.Minutes = 5, e.RandomiseStartSec = 10, e.NextRunTime = 9'000'000'000'000'000; }),
       "scheduler.AddJob: qen_beacon: start time 9000000000000009 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(jobs.AddJob(c.entry).Text(), c.want);
  }
  jobs.Run();
  // Eight days is longer than a week, the largest interval unit, so a job added by mistake would
  // have had time to run.
  ASSERT_TRUE(clock.Advance(24h * 8));
  jobs.Stop();
  EXPECT_EQ(log.Count(), 0u);
}

TEST_F(SchedulerTest, KindsRunAtOnceThenEveryInterval) {
  struct Case {
    Type type;
    std::chrono::minutes interval;
    void (*set)(ScheduleEntry&);
  };
  const Case cases[] = {
      {Type::Hours, 2h, [](ScheduleEntry& e) { e.Hours = 2; }},
      {Type::Days, 72h, [](ScheduleEntry& e) { e.Daily = 3; }},
      {Type::Weeks, 168h, [](ScheduleEntry& e) { e.DayOfWeek = 1; }},
      {Type::Minutes, 15min, [](ScheduleEntry& e) { e.Minutes = 15; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // Each kind gets its own clock, log and scheduler, so no job or elapsed time carries over from
    // the case before.
    FakeClock caseClock;
    RunLog caseLog(caseClock);
    Scheduler caseJobs(caseClock, Highest);
    const TimePoint start = caseClock.Now();
    ScheduleEntry entry{.SType = c.type,
                        .JobName = "job",
                        .Args = std::vector<int>{10},
                        .Callback = caseLog.Callback()};
    c.set(entry);
    caseJobs.Run();
    ASSERT_FALSE(caseJobs.AddJob(entry));
    ASSERT_TRUE(caseLog.WaitForCount(1));
    // Stopping one second short exposes an early run: it would be logged with a start of interval
    // - 1s, and the comparison of starts below would fail.
    ASSERT_TRUE(caseClock.Advance(c.interval - 1s));
    ASSERT_TRUE(caseClock.Advance(1s));
    ASSERT_TRUE(caseLog.WaitForCount(2));
    caseJobs.Stop();
    EXPECT_EQ(caseLog.Starts(), (std::vector<TimePoint>{start, start + c.interval}));
    // The second run is checked because the task reuses one stored entry; its name and Args must
    // survive the first run.
    const ScheduleEntry seen = caseLog.Runs()[1].entry;
    EXPECT_EQ(seen.JobName, "job");
    EXPECT_EQ(std::any_cast<std::vector<int>>(seen.Args), std::vector<int>{10});
  }
}

TEST_F(SchedulerTest, OnceRunsExactlyOnceAndIsRunningOnlyDuringItsRun) {
  EXPECT_FALSE(jobs.IsJobRunning(""));
  EXPECT_FALSE(jobs.IsJobRunning("qen_sync"));
  // The gate keeps the run open long enough for the test to see it as running.
  ScheduleEntry entry = Entry(Type::Once, &gate);
  entry.JobName = "qen_sync";
  ASSERT_FALSE(jobs.AddJob(entry));
  jobs.Run();
  ASSERT_TRUE(Eventually([&] { return jobs.IsJobRunning("qen_sync"); }));
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return !jobs.IsJobRunning("qen_sync"); }));
  // A Once job carries an interval of one day, so two steps of a day would bring out a repeat if
  // there were one.
  ASSERT_TRUE(clock.Advance(24h));
  ASSERT_TRUE(clock.Advance(24h));
  jobs.Stop();
  EXPECT_EQ(log.Count(), 1u);
}

TEST_F(SchedulerTest, StartDelayIsRandomCappedAndCountsFromTheStoredNextRun) {
  struct Case {
    int randomiseStartSec;
    std::chrono::seconds nextRunTime;  // from t0; 0 for none
    std::chrono::seconds firstRun;     // from t0
    int wantRandomiseStartSec;
  };
  // The highest draw is one below the bound: 30 gives 29 s, 120 is capped to 60 and gives 59 s,
  // and 15 on a stored start of 300 s gives 314 s.
  const Case cases[] = {
      {30, 0s, 29s, 30},
      {120, 0s, 59s, 60},
      {15, 300s, 314s, 15},
      {0, 300s, 0s, 0},  // no jitter asked: the stored next run is not used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.randomiseStartSec);
    FakeClock caseClock;
    RunLog caseLog(caseClock);
    Scheduler caseJobs(caseClock, Highest);
    const TimePoint start = caseClock.Now();
    // Zero has to stay zero, since that is how an entry says it has no stored start.
    const int64_t nextRunTime = c.nextRunTime == 0s ? 0 : UnixSeconds(start + c.nextRunTime);
    caseJobs.Run();
    ASSERT_FALSE(caseJobs.AddJob({.SType = Type::Minutes,
                                  .JobName = "job",
                                  .Callback = caseLog.Callback(),
                                  .Minutes = 10,
                                  .NextRunTime = nextRunTime,
                                  .RandomiseStartSec = c.randomiseStartSec}));
    // A first run at 0 s is due at once, and firstRun - 1s would then be a negative step.
    if (c.firstRun > 0s) {
      ASSERT_TRUE(caseClock.Advance(c.firstRun - 1s));
      ASSERT_TRUE(caseClock.Advance(1s));
    }
    ASSERT_TRUE(caseLog.WaitForCount(1));
    ASSERT_TRUE(caseClock.Advance(10min));
    ASSERT_TRUE(caseLog.WaitForCount(2));
    caseJobs.Stop();
    EXPECT_EQ(caseLog.Starts(),
              (std::vector<TimePoint>{start + c.firstRun, start + c.firstRun + 10min}));
    // The callback sees the entry after jitter: capped bound and the chosen first run.
    const ScheduleEntry seen = caseLog.Runs()[0].entry;
    EXPECT_EQ(seen.RandomiseStartSec, c.wantRandomiseStartSec);
    // Without jitter the entry is left as it was, so the last case still sees start + 300 s
    // although its first run came at start.
    EXPECT_EQ(seen.NextRunTime, c.randomiseStartSec == 0 ? nextRunTime : UnixSeconds(start + c.firstRun));
  }
}

// Start times are whole Unix seconds while the clock is not: a delay of 0 drawn in the middle
// of a second gives a start a fraction behind the clock, which is now, not a missed start.
TEST(SchedulerStartDelay, ADelayOfZeroStartsAtOnceMidSecond) {
  // The planned start is the whole second 1'800'000'000, which is 0.6 s behind this clock.
  FakeClock clock(TimePoint(std::chrono::seconds(1'800'000'000) + 600ms));
  RunLog log(clock);
  Scheduler jobs(clock, [](int) { return 0; });
  const TimePoint start = clock.Now();
  jobs.Run();
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "added while running" : "added before Run");
    // Stop removes the first pass's job, so the second pass adds to a stopped, empty scheduler and
    // then starts it.
    if (!running) jobs.Stop();
    ASSERT_FALSE(jobs.AddJob({.SType = Type::Minutes,
                              .JobName = "job",
                              .Callback = log.Callback(),
                              .Minutes = 10,
                              .RandomiseStartSec = 30}));
    if (!running) jobs.Run();
    ASSERT_TRUE(log.WaitForCount(running ? 1 : 2));
  }
  jobs.Stop();
  // The clock is not advanced in this test, so both runs must carry the same time.
  EXPECT_EQ(log.Starts(), (std::vector<TimePoint>{start, start}));
}

TEST_F(SchedulerTest, EntryWithTheSameNameReplacesTheJobWithoutInterruptingItsRun) {
  ScheduleEntry old = Entry(Type::Minutes, &gate);
  old.Minutes = 1;
  old.Args = std::string("old");
  ScheduleEntry replacement = Entry(Type::Minutes);
  replacement.Minutes = 5;
  replacement.Args = std::string("new");

  jobs.Run();
  ASSERT_FALSE(jobs.AddJob(old));
  ASSERT_TRUE(log.WaitForCount(1));
  ASSERT_FALSE(jobs.AddJob(replacement));
  // Moves the clock while the old run is held, which gives the replacement's delayed first run a
  // time of its own, t0 + 1s.
  ASSERT_TRUE(clock.Advance(1s));
  EXPECT_EQ(log.Count(), 1u);  // the replacement waits for the run of its name
  gate.Release();
  ASSERT_TRUE(log.WaitForCount(2));
  ASSERT_TRUE(clock.Advance(5min - 1s));  // the old job's minutes pass unseen
  ASSERT_TRUE(log.WaitForCount(3));
  jobs.Stop();

  std::vector<std::string> args;
  for (const RunLog::Run& run : log.Runs()) args.push_back(std::any_cast<std::string>(run.entry.Args));
  EXPECT_EQ(args, (std::vector<std::string>{"old", "new", "new"}));
  // The replacement was due at t0 but had to wait until t0 + 1s. Its next run is at t0 + 5min, not
  // a second later, so the interval counts from when the run was due and not from when it began.
  EXPECT_EQ(log.Starts(), (std::vector<TimePoint>{t0, t0 + 1s, t0 + 5min}));
}

// The old job is removed before the new entry is checked, so the refusal costs the name its job.
// The valid entry would otherwise have run as soon as Run was called.
TEST_F(SchedulerTest, InvalidEntryUnderAnExistingNameRemovesThatJob) {
  ScheduleEntry valid = Entry(Type::Minutes);
  valid.Minutes = 1;
  ASSERT_FALSE(jobs.AddJob(valid));
  EXPECT_TRUE(jobs.AddJob(Entry(Type::Minutes)));  // interval 0
  jobs.Run();
  ASSERT_TRUE(clock.Advance(10min));
  jobs.Stop();
  EXPECT_EQ(log.Count(), 0u);
}

// The process-wide scheduler, on the real clock.
TEST(ProcessScheduler, RunsJobsStopsAndStartsAgainEmpty) {
  // Asking about a job does not create the scheduler; the AddJob that follows does.
  EXPECT_FALSE(scheduler::IsJobRunning("never added"));
  EXPECT_EQ(scheduler::AddJob({.SType = static_cast<Type>(9), .JobName = "x"}).Text(),
            "scheduler.AddJob: x: invalid schedule type: 9");

  std::atomic<int> runs = 0;
  const ScheduleEntry once{.SType = Type::Once, .JobName = "qen_sync", .Callback = [&](const ScheduleEntry&) {
                             ++runs;
                             return errorutil::Error();
                           }};
  scheduler::Run();
  scheduler::Run();  // already running: nothing happens
  ASSERT_FALSE(scheduler::AddJob(once));
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  scheduler::Stop();
  scheduler::Run();
  // The entry has to be added again, because Stop removed the job.
  ASSERT_FALSE(scheduler::AddJob(once));
  ASSERT_TRUE(Eventually([&] { return runs == 2; }));
  // Waits for runs in progress. The callback refers to the local `runs`, while the process-wide
  // scheduler outlives this test.
  scheduler::Stop();
}

}  // namespace
}  // namespace scheduler
