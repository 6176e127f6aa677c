#include "qenDuvoAgent/scheduler/job_scheduler.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "qenDuvoAgent/scheduler/fake_clock.h"
#include "qenDuvoAgent/scheduler/run_log_test_util.h"

namespace scheduler {
namespace {

using namespace std::chrono_literals;
using testutil::Eventually;
using testutil::Gate;
using testutil::RunLog;

class JobSchedulerTest : public ::testing::Test {
 protected:
  FakeClock clock;
  const TimePoint t0 = clock.Now();
  Gate gate;
  RunLog log{clock};
  JobScheduler jobs{clock};  // last: stopped first, while the log and gate still exist
};

TEST_F(JobSchedulerTest, RunsAtOnceThenCountsIntervalsFromScheduledStarts) {
  ASSERT_FALSE(jobs.Add({.tag = "tick", .interval = 10min, .task = log.Task()}));
  ASSERT_FALSE(jobs.Start());
  ASSERT_TRUE(log.WaitForCount(1));
  ASSERT_TRUE(clock.Advance(10min - 1s));
  ASSERT_TRUE(clock.Advance(1s));
  ASSERT_TRUE(log.WaitForCount(2));
  // Waking late (or the clock set forward) gives one run, not one per missed start, and
  // the schedule keeps its grid: the next start is t0+40min, not 10 minutes after this run.
  ASSERT_TRUE(clock.Advance(25min));
  ASSERT_TRUE(log.WaitForCount(3));
  ASSERT_TRUE(clock.Advance(5min));
  ASSERT_TRUE(log.WaitForCount(4));
  jobs.Stop();
  EXPECT_EQ(log.Starts(), (std::vector<TimePoint>{t0, t0 + 10min, t0 + 35min, t0 + 40min}));
}

TEST(JobSchedulerStart, FirstRunFollowsTheStartTime) {
  struct Case {
    std::chrono::seconds start;  // from t0
    std::chrono::seconds firstRun;
  };
  for (const Case& c : {Case{90s, 90s}, Case{-25min, 5min}, Case{-20min, 0s}}) {
    SCOPED_TRACE(c.start.count());
    FakeClock clock;
    RunLog log(clock);
    JobScheduler jobs(clock);
    const TimePoint t0 = clock.Now();
    ASSERT_FALSE(jobs.Add({.tag = "job",
                           .interval = 10min,
                           .startAt = std::chrono::time_point_cast<std::chrono::seconds>(t0 + c.start),
                           .task = log.Task()}));
    ASSERT_FALSE(jobs.Start());
    if (c.firstRun > 0s) {
      ASSERT_TRUE(clock.Advance(c.firstRun - 1s));
      ASSERT_TRUE(clock.Advance(1s));
    }
    ASSERT_TRUE(log.WaitForCount(1));
    jobs.Stop();
    EXPECT_EQ(log.Starts(), std::vector<TimePoint>{t0 + c.firstRun});
  }
}

// Four minutes into a ten-minute interval the wall clock is set; no run waits longer than
// the interval for it. Set back, the plan moves back with the clock; set forward, the start
// it skipped comes at once.
TEST(JobSchedulerClockSet, NoRunWaitsLongerThanItsInterval) {
  struct Case {
    std::chrono::minutes set;  // how far the wall clock moves
    std::vector<std::chrono::minutes> laterStarts;  // by the wall clock, from t0
  };
  const Case cases[] = {
      {-60min, {-50min, -40min}},
      {-3min, {7min, 17min}},
      {25min, {29min, 30min, 40min}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set.count());
    FakeClock clock;
    RunLog log(clock);
    JobScheduler jobs(clock);
    const TimePoint t0 = clock.Now();
    std::vector<TimePoint> want{t0};
    for (auto start : c.laterStarts) want.push_back(t0 + start);
    // Every run due by the clock's time has started and recorded its time.
    auto settled = [&] {
      const auto due = std::count_if(want.begin() + 1, want.end(),
                                     [&](TimePoint start) { return start <= clock.Now(); });
      return log.WaitForCount(1 + static_cast<size_t>(due));
    };
    ASSERT_FALSE(jobs.Add({.tag = "tick", .interval = 10min, .task = log.Task()}));
    ASSERT_FALSE(jobs.Start());
    ASSERT_TRUE(log.WaitForCount(1));
    ASSERT_TRUE(clock.Advance(4min));
    ASSERT_TRUE(c.set < 0min ? clock.SetBack(-c.set) : clock.SetForward(c.set));
    ASSERT_TRUE(settled());
    for (int minute = 4; minute < 20; ++minute) {
      ASSERT_TRUE(clock.Advance(1min));
      ASSERT_TRUE(settled());
    }
    jobs.Stop();
    EXPECT_EQ(log.Starts(), want);
  }
}

TEST_F(JobSchedulerTest, SingleRunJobRunsOnceAndIsGoneAfterItsRun) {
  ASSERT_FALSE(jobs.Add({.tag = "once", .interval = 24h, .once = true, .task = log.Task(&gate)}));
  ASSERT_FALSE(jobs.Start());
  ASSERT_TRUE(Eventually([&] { return jobs.IsRunning("once"); }));
  EXPECT_TRUE(jobs.HasTag("once"));
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return !jobs.HasTag("once"); }));
  EXPECT_FALSE(jobs.IsRunning("once"));
  ASSERT_TRUE(clock.Advance(24h));
  ASSERT_TRUE(clock.Advance(24h));
  jobs.Stop();
  EXPECT_EQ(log.Count(), 1u);
}

TEST_F(JobSchedulerTest, DueRunWaitsForTheRunningOneAndNoneIsSkipped) {
  ASSERT_FALSE(jobs.Add({.tag = "slow", .interval = 1min, .task = log.Task(&gate)}));
  ASSERT_FALSE(jobs.Start());
  ASSERT_TRUE(log.WaitForCount(1));
  ASSERT_TRUE(clock.Advance(1min));
  ASSERT_TRUE(clock.Advance(1min));
  EXPECT_EQ(log.Count(), 1u);  // both due runs wait for the first
  gate.Release();
  ASSERT_TRUE(log.WaitForCount(3));
  ASSERT_TRUE(clock.Advance(1min));
  ASSERT_TRUE(log.WaitForCount(4));
  jobs.Stop();
  EXPECT_EQ(log.MostAtOnce(), 1);
  EXPECT_EQ(log.Starts(), (std::vector<TimePoint>{t0, t0 + 2min, t0 + 2min, t0 + 3min}));
}

TEST_F(JobSchedulerTest, RunsOfOneTagNeverOverlapAcrossJobsWhileOtherTagsRunAlongside) {
  ASSERT_FALSE(jobs.Add({.tag = "sync", .interval = 1h, .task = log.Task(&gate)}));
  ASSERT_FALSE(jobs.Start());
  ASSERT_TRUE(Eventually([&] { return jobs.IsRunning("sync"); }));

  // A new job under the running tag waits; a job of another tag runs alongside.
  EXPECT_EQ(jobs.RemoveByTag("sync"), 1u);
  ASSERT_FALSE(jobs.Add({.tag = "sync", .interval = 1h, .task = log.Task(&gate)}));
  ASSERT_FALSE(jobs.Add({.tag = "other", .interval = 1h, .task = log.Task(&gate)}));
  ASSERT_TRUE(log.WaitForCount(2));
  ASSERT_TRUE(clock.Advance(1s));
  EXPECT_EQ(log.Count(), 2u);
  EXPECT_FALSE(jobs.IsRunning("sync"));  // the job now carrying the tag has not started
  EXPECT_EQ(log.MostAtOnce(), 2);

  gate.Release();
  ASSERT_TRUE(log.WaitForCount(3));
  jobs.Stop();
  EXPECT_EQ(log.Count(), 3u);
}

TEST_F(JobSchedulerTest, StopRemovesTheJobsThenWaitsForTheRunInProgress) {
  ASSERT_FALSE(jobs.Add({.tag = "long", .interval = 1min, .task = log.Task(&gate)}));
  ASSERT_FALSE(jobs.Start());
  ASSERT_TRUE(log.WaitForCount(1));

  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    jobs.Stop();
    stopped = true;
  });
  // The jobs go first: while the run goes on, no job carries its name any more.
  ASSERT_TRUE(Eventually([&] { return !jobs.HasTag("long"); }));
  EXPECT_FALSE(jobs.IsRunning("long"));
  // A job added while Stop waits is kept for the next start, like one added while stopped.
  ASSERT_FALSE(jobs.Add({.tag = "next", .interval = 1min, .task = log.Task()}));
  std::this_thread::sleep_for(50ms);  // room for a wrong early return
  EXPECT_FALSE(stopped);
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return stopped.load(); }));
  stopper.join();
  EXPECT_EQ(log.Count(), 1u);

  // Started again, only the job added during the wait runs.
  ASSERT_FALSE(jobs.Start());
  ASSERT_TRUE(log.WaitForCount(2));
  ASSERT_TRUE(clock.Advance(10min));
  ASSERT_TRUE(log.WaitForCount(3));
  jobs.Stop();
  EXPECT_EQ(log.Starts(), (std::vector<TimePoint>{t0, t0, t0 + 10min}));
}

TEST_F(JobSchedulerTest, FailingJobKeepsItsScheduleAndOthersRun) {
  std::atomic<int> failures = 0;
  ASSERT_FALSE(jobs.Add({.tag = "bad", .interval = 1min, .task = [&] {
                           ++failures;
                           throw std::runtime_error("broken");
                         }}));
  ASSERT_FALSE(jobs.Add({.tag = "good", .interval = 1min, .task = log.Task()}));
  ASSERT_FALSE(jobs.Start());
  ASSERT_TRUE(log.WaitForCount(1));
  ASSERT_TRUE(clock.Advance(1min));
  ASSERT_TRUE(log.WaitForCount(2));
  ASSERT_TRUE(Eventually([&] { return failures == 2; }));
}

TEST_F(JobSchedulerTest, RefusesJobsItCannotRun) {
  EXPECT_EQ(jobs.Add({.tag = "j", .interval = -1min, .task = log.Task()}).Text(),
            "j: the interval must be greater than zero");
  EXPECT_EQ(jobs.Add({.tag = "j", .interval = 1min}).Text(), "j: the job has nothing to run");
  EXPECT_EQ(jobs.Add({.tag = "j",
                      .interval = 1min,
                      .startAt = std::chrono::sys_seconds(std::chrono::seconds(INT64_MAX)),
                      .task = log.Task()})
                .Text(),
            "j: start time 9223372036854775807 is out of range");
  EXPECT_FALSE(jobs.HasTag("j"));
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Real time, short intervals: the scheduler's thread sleeps until the next start instead of
// polling, and runs come on their schedule, never before it.
TEST(JobSchedulerRealTime, SleepsWhenIdleAndRunsJobsOnTime) {
  SystemClock clock;
  RunLog hourly(clock);
  RunLog ticks(clock);
  JobScheduler jobs(clock);
  ASSERT_FALSE(jobs.Add({.tag = "hourly", .interval = 1h, .task = hourly.Task()}));
  ASSERT_FALSE(jobs.Start());
  ASSERT_TRUE(hourly.WaitForCount(1));

  const double cpuBefore = ProcessCpuSeconds();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.1);  // a polling loop would burn ~0.3 s

  const TimePoint added = clock.Now();
  constexpr auto kInterval = 50ms;
  ASSERT_FALSE(jobs.Add({.tag = "tick", .interval = kInterval, .task = ticks.Task()}));
  ASSERT_TRUE(ticks.WaitForCount(5));
  jobs.Stop();
  const std::vector<TimePoint> starts = ticks.Starts();
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_GE(starts[i], added + static_cast<int>(i) * kInterval) << "run " << i;
  }
  EXPECT_EQ(hourly.Count(), 1u);
}

}  // namespace
}  // namespace scheduler
