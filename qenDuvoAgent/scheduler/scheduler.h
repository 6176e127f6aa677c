#pragma once
// The agent's job scheduler: named jobs, each added by a ScheduleEntry. A job added under
// the name of an existing one replaces it; runs of one name never overlap.
//
// The process has one scheduler, reached through the free functions below. The Scheduler
// class is the same thing on a clock and random source of the caller's choosing (tests).

#include <mutex>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/scheduler/clock.h"
#include "qenDuvoAgent/scheduler/job_scheduler.h"
#include "qenDuvoAgent/scheduler/schedule_entry.h"
#include "qenDuvoAgent/scheduler/start_jitter.h"

namespace scheduler {

class Scheduler {
 public:
  explicit Scheduler(Clock& clock, RandomBelow random = SystemRandom());

  // Starts running the jobs; does nothing when running. A stopped scheduler starts again.
  void Run();
  // Removes every job and waits until every run in progress has returned. Must not be
  // called from a job's run, directly or through a chain of waits.
  void Stop();
  errorutil::Error AddJob(const ScheduleEntry& entry);
  // False for an empty name or when no job carries it; otherwise whether the first job
  // carrying it is executing now.
  bool IsJobRunning(std::string_view name) const;

 private:
  Clock& clock_;
  RandomBelow random_;
  std::mutex replacing_;  // makes the removal and addition of one name a single step
  JobScheduler jobs_;
};

// The process-wide scheduler, created on first need, in singleton mode, never replaced.
void Initialize();
void Run();
void Stop();
errorutil::Error AddJob(const ScheduleEntry& entry);
bool IsJobRunning(std::string_view name);

}  // namespace scheduler
