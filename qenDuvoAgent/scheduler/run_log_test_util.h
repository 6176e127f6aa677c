/*
 * Funnels every task and callback it hands out into one private recorder, which stamps the run
 * with the clock's time, stores the entry under a mutex and may then wait at a gate. Tests read
 * copies of the list from their own thread while runs are still executing. The functions handed
 * out keep a pointer to the log, so the log, its clock and any gate must outlive the scheduler
 * that calls them.
 */
#pragma once
// Test helper: a record of job runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qenDuvoAgent/scheduler/clock.h"
#include "qenDuvoAgent/scheduler/schedule_entry.h"
#include "tests/support/sync.h"

namespace scheduler::testutil {

using qentest::Eventually;
using qentest::Gate;

// Records when each run started (by the scheduler's clock) and the entry it was given.
class RunLog {
 public:
  struct Run {
    TimePoint at;
    ScheduleEntry entry;
  };

  explicit RunLog(const Clock& clock) : clock_(clock) {}

  std::function<void()> Task(Gate* gate = nullptr) {
    return [this, gate] { Record({}, gate); };
  }
  scheduleCallBackFn Callback(Gate* gate = nullptr) {
    return [this, gate](const ScheduleEntry& entry) {
      Record(entry, gate);
      return errorutil::Error();
    };
  }

  std::vector<Run> Runs() const {
    std::lock_guard lock(mu_);
    return runs_;
  }
  std::vector<TimePoint> Starts() const {
    std::vector<TimePoint> starts;
    for (const Run& run : Runs()) starts.push_back(run.at);
    return starts;
  }
  size_t Count() const {
    std::lock_guard lock(mu_);
    return runs_.size();
  }
  bool WaitForCount(size_t count) {
    return Eventually([&] { return Count() >= count; });
  }
  // The most runs that were executing at one time.
  int MostAtOnce() const { return mostAtOnce_; }

 private:
  void Record(const ScheduleEntry& entry, Gate* gate) {
    const int atOnce = ++executing_;
    int most = mostAtOnce_;
    // A failed exchange reloads `most`, so the loop ends once another run has stored a count at
    // least as high.
    while (atOnce > most && !mostAtOnce_.compare_exchange_weak(most, atOnce)) {
    }
    {
      std::lock_guard lock(mu_);
      runs_.push_back({clock_.Now(), entry});
    }
    // Waits outside the lock: a run held here would otherwise block Count and Runs, and the test
    // could not get as far as releasing it.
    if (gate != nullptr) gate->Pass();
    --executing_;
  }

  const Clock& clock_;
  mutable std::mutex mu_;
  std::vector<Run> runs_;
  std::atomic<int> executing_{0};
  std::atomic<int> mostAtOnce_{0};
};

}  // namespace scheduler::testutil
