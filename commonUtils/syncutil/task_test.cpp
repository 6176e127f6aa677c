/*
 * Tests Spawn, RunTask and TaskPool by making bodies throw, stop or block. The fixture routes
 * failures to Record, which collects them in gReports for the tests to compare once the threads
 * involved have ended or the pool has been waited for.
 */
#include "commonUtils/syncutil/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commonUtils/syncutil/pool.h"
#include "tests/support/sync.h"

namespace syncutil {
namespace {

// Guards gReports while several threads may record; the tests read it without the lock, after join
// or Wait.
std::mutex gMutex;
std::vector<std::string> gReports;

void Record(std::string_view task, std::string_view what) noexcept {
  std::lock_guard lock(gMutex);
  gReports.push_back(std::string(task) + ": " + std::string(what));
}

class Task : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is global, so reports of an earlier test would otherwise show up in the next.
    gReports.clear();
    SetFailureReporter(Record);
  }
  void TearDown() override { SetFailureReporter(nullptr); }
};

TEST_F(Task, AThrowingThreadIsReportedAndTheProcessGoesOn) {
  auto task = Spawn("copy output", [] { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(task.err) << task.err.Text();
  // Joining before the second task starts fixes the order of the two reports.
  task.value.join();
  auto nonStandard = Spawn("clean up", [] { throw 42; });
  ASSERT_FALSE(nonStandard.err);
  nonStandard.value.join();
  EXPECT_EQ(gReports, (std::vector<std::string>{"copy output: disk gone", "clean up: unknown exception"}));
}

TEST_F(Task, ABodyThatTakesAStopTokenIsAskedToStop) {
  bool stopped = false;
  {
    auto task = Spawn("wait", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      stopped = true;
    });
    ASSERT_FALSE(task.err);
  }  // the jthread asks for a stop and joins here
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(gReports.empty());
}

TEST_F(Task, RunTaskCatchesOnTheCallersThread) {
  RunTask("inline", [] { throw std::bad_alloc(); });
  EXPECT_EQ(gReports, std::vector<std::string>{"inline: out of memory"});
}

TEST_F(Task, APoolRunsEveryJobOnAtMostItsWidthOfThreads) {
  constexpr int kWidth = 4;
  TaskPool pool("fetch", kWidth);
  qentest::Gate gate;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> running = 0;
  std::atomic<int> peak = 0;
  std::atomic<int> done = 0;
  for (int i = 0; i < 200; ++i) {
    pool.Submit([&, i] {
      const int now = ++running;
      // Raises the peak to `now` unless it is already as high. If `now` is 3 and another thread
      // stores 4 first, the exchange fails, loads 4 into `seen` and the loop ends.
      for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
      }
      {
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      // Jobs leave the queue in order, so jobs 0 to 3 each occupy a worker, which forces the pool
      // to its full width of four.
      if (i < kWidth) gate.Pass();  // the first ones hold their workers until all are busy
      --running;
      ++done;
    });
  }
  gate.AwaitWaiting(kWidth);
  gate.Release();
  pool.Wait();
  EXPECT_EQ(done, 200);
  EXPECT_EQ(peak, kWidth);
  EXPECT_EQ(threads.size(), size_t{kWidth});
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST_F(Task, AThrowingJobIsReportedAndThePoolGoesOnAfterEachWait) {
  TaskPool pool("run", 2);
  std::atomic<int> done = 0;
  pool.Submit([] { throw std::runtime_error("script gone"); });
  for (int i = 0; i < 5; ++i) pool.Submit([&] { ++done; });
  pool.Wait();
  EXPECT_EQ(done, 5);
  EXPECT_EQ(gReports, std::vector<std::string>{"run: script gone"});
  // The first Wait ended the workers, so this job checks that the pool can start again.
  pool.Submit([&] { ++done; });
  pool.Wait();
  EXPECT_EQ(done, 6);
}

}  // namespace
}  // namespace syncutil
