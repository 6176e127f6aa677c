#pragma once
// Runs tagged jobs at fixed intervals, each run on a thread of its own. Runs under one tag
// never overlap: a run that falls due while another run of that tag executes waits and
// starts when it returns, and none is skipped. Intervals count from scheduled start to
// scheduled start. A job without a tag is kept apart from other jobs only by itself.
// When the wall clock is set back, every planned start moves back with it, so waits keep
// their length; set forward, the starts it skipped fold into one run at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/scheduler/clock.h"

namespace scheduler {

struct JobSpec {
  std::string tag;
  std::chrono::milliseconds interval{0};
  // First run; without it the job runs as soon as the scheduler runs. A start before the
  // current second moves to the first interval after now.
  std::optional<std::chrono::sys_seconds> startAt;
  bool once = false;  // a single run, after which the job is removed
  std::function<void()> task;
};

class JobScheduler {
 public:
  explicit JobScheduler(Clock& clock);
  ~JobScheduler();
  JobScheduler(const JobScheduler&) = delete;
  JobScheduler& operator=(const JobScheduler&) = delete;

  // Starts running the jobs on a thread of the scheduler's own; does nothing when running.
  errorutil::Error Start();
  // Removes every job, stops starting runs and waits until every run in progress has
  // returned; a job added meanwhile stays for the next start. Must not be called from a
  // job's run, which would wait for itself.
  void Stop();

  // Refuses an interval that is not positive, a start time out of range and a job without a
  // task. Jobs may be added in any state; they run once the scheduler runs.
  errorutil::Error Add(JobSpec definition);
  // Removes the jobs carrying `tag`; a run of theirs in progress goes on to its end. Returns
  // how many were removed.
  size_t RemoveByTag(std::string_view tag);
  bool HasTag(std::string_view tag) const;
  // Whether the first job carrying `tag` is executing now.
  bool IsRunning(std::string_view tag) const;

 private:
  struct Job;
  struct RunThread {
    std::jthread thread;
    bool done = false;
  };

  void Loop();
  std::chrono::milliseconds WallAheadOfSteady() const;
  void StartRun(const std::shared_ptr<Job>& job);
  void Execute(const std::shared_ptr<Job>& job, std::list<RunThread>::iterator self);
  bool MayStart(const Job& job) const;
  void JoinFinishedRuns();

  Clock& clock_;
  std::mutex control_;  // orders Start and Stop
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool running_ = false;
  std::jthread loop_;
  std::list<std::shared_ptr<Job>> jobs_;
  std::set<std::string, std::less<>> busyTags_;
  std::list<RunThread> runs_;
  size_t activeRuns_ = 0;
};

}  // namespace scheduler
