#include "qenDuvoAgent/scheduler/job_scheduler.h"

#include <algorithm>
#include <utility>

#include "commonUtils/syncutil/task.h"
#include "logger/logger.h"

namespace scheduler {

namespace {

// Wall and steady time are read one after the other, so their difference wobbles by a
// millisecond or two; only a larger change is the wall clock being set.
constexpr std::chrono::milliseconds kClockSetThreshold{100};

// Start times beyond year 9999 either way are refused: they would not fit the arithmetic.
constexpr std::chrono::seconds kFarthestStart{253'402'300'799};

// First run of a job planned at `now`. Start times are whole seconds, so one within the
// current second is due now rather than missed.
TimePoint FirstRun(const JobSpec& definition, TimePoint now) {
  if (!definition.startAt) return now;
  const TimePoint start(*definition.startAt);
  if (start >= std::chrono::floor<std::chrono::seconds>(now)) return start;
  const auto intervals = (now - start + definition.interval - std::chrono::milliseconds(1)) / definition.interval;
  return start + intervals * definition.interval;
}

// The scheduled start after `due` that still lies ahead of `now`; starts the scheduler
// could not serve in time (a late wake-up, a clock set forward) fold into the run now due.
TimePoint NextRun(TimePoint due, std::chrono::milliseconds interval, TimePoint now) {
  return due + ((now - due) / interval + 1) * interval;
}

}  // namespace

struct JobScheduler::Job {
  JobSpec definition;
  TimePoint nextRun{};
  bool planned = true;  // false once a single-run job has fallen due
  int owedRuns = 0;     // fell due, not started yet
  bool executing = false;
};

JobScheduler::JobScheduler(Clock& clock) : clock_(clock) {}

JobScheduler::~JobScheduler() { Stop(); }

errorutil::Error JobScheduler::Start() {
  std::lock_guard control(control_);
  std::lock_guard lock(mu_);
  if (running_) return {};
  const TimePoint now = clock_.Now();
  // A start plans every job afresh: a run that fell due while the scheduler stopped (a job
  // added during Stop's wait) is not owed on top of the first run.
  for (const auto& job : jobs_) {
    job->owedRuns = 0;
    job->nextRun = FirstRun(job->definition, now);
  }
  auto loop = syncutil::Spawn("scheduler", [this] { Loop(); });
  if (loop.err) return errorutil::Wrap("cannot start the scheduler", loop.err);
  loop_ = std::move(loop.value);
  running_ = true;
  return {};
}

void JobScheduler::Stop() {
  std::lock_guard control(control_);
  std::unique_lock lock(mu_);
  jobs_.clear();
  running_ = false;
  changed_.notify_all();
  if (loop_.joinable()) {
    lock.unlock();
    loop_.join();
    lock.lock();
  }
  changed_.wait(lock, [this] { return activeRuns_ == 0; });
  JoinFinishedRuns();
}

errorutil::Error JobScheduler::Add(JobSpec definition) {
  if (definition.interval <= std::chrono::milliseconds::zero()) {
    return errorutil::Error(fmt::format("{}: the interval must be greater than zero", definition.tag));
  }
  if (definition.startAt && (definition.startAt->time_since_epoch() > kFarthestStart ||
                       definition.startAt->time_since_epoch() < -kFarthestStart)) {
    return errorutil::Error(fmt::format("{}: start time {} is out of range", definition.tag,
                                        definition.startAt->time_since_epoch().count()));
  }
  if (!definition.task) return errorutil::Error(fmt::format("{}: the job has nothing to run", definition.tag));

  auto job = std::make_shared<Job>();
  job->definition = std::move(definition);
  std::lock_guard lock(mu_);
  if (running_) job->nextRun = FirstRun(job->definition, clock_.Now());
  jobs_.push_back(std::move(job));
  changed_.notify_all();
  return {};
}

size_t JobScheduler::RemoveByTag(std::string_view tag) {
  std::lock_guard lock(mu_);
  return std::erase_if(jobs_, [tag](const auto& job) { return job->definition.tag == tag; });
}

bool JobScheduler::HasTag(std::string_view tag) const {
  std::lock_guard lock(mu_);
  return std::any_of(jobs_.begin(), jobs_.end(),
                     [tag](const auto& job) { return job->definition.tag == tag; });
}

bool JobScheduler::IsRunning(std::string_view tag) const {
  std::lock_guard lock(mu_);
  const auto job = std::find_if(jobs_.begin(), jobs_.end(),
                                [tag](const auto& candidate) { return candidate->definition.tag == tag; });
  return job != jobs_.end() && (*job)->executing;
}

std::chrono::milliseconds JobScheduler::WallAheadOfSteady() const {
  return clock_.Now().time_since_epoch() - clock_.Steady().time_since_epoch();
}

void JobScheduler::Loop() {
  std::unique_lock lock(mu_);
  std::chrono::milliseconds wallAhead = WallAheadOfSteady();
  while (running_) {
    // A wall clock set back moves every planned start back with it, so no wait grows.
    const std::chrono::milliseconds set = WallAheadOfSteady() - wallAhead;
    if (abs(set) > kClockSetThreshold) {
      wallAhead += set;
      if (set < std::chrono::milliseconds::zero()) {
        for (const auto& job : jobs_) job->nextRun += set;
      }
    }
    const TimePoint now = clock_.Now();
    TimePoint wake = TimePoint::max();
    for (const auto& job : jobs_) {
      if (job->planned && job->nextRun <= now) {
        ++job->owedRuns;
        if (job->definition.once) {
          job->planned = false;
        } else {
          job->nextRun = NextRun(job->nextRun, job->definition.interval, now);
        }
      }
      if (job->owedRuns > 0 && MayStart(*job)) StartRun(job);
      if (job->planned) wake = std::min(wake, job->nextRun);
    }
    JoinFinishedRuns();
    clock_.WaitUntil(lock, changed_, wake);
  }
}

bool JobScheduler::MayStart(const Job& job) const {
  if (job.executing) return false;
  return job.definition.tag.empty() || !busyTags_.contains(job.definition.tag);
}

void JobScheduler::StartRun(const std::shared_ptr<Job>& job) {
  --job->owedRuns;
  const auto run = runs_.emplace(runs_.end());
  auto started = syncutil::Spawn("scheduled job", [this, job, run] { Execute(job, run); });
  if (started.err) {
    // This run is lost; the job's next one is tried at its next interval.
    runs_.erase(run);
    logger::E("scheduler: cannot start a run of {}: {}", job->definition.tag, started.err);
    return;
  }
  run->thread = std::move(started.value);
  job->executing = true;
  if (!job->definition.tag.empty()) busyTags_.insert(job->definition.tag);
  ++activeRuns_;
}

void JobScheduler::Execute(const std::shared_ptr<Job>& job, std::list<RunThread>::iterator self) {
  // A job's own failure never stops the scheduler or other jobs.
  syncutil::RunTask("scheduled job " + job->definition.tag, job->definition.task);
  std::lock_guard lock(mu_);
  job->executing = false;
  busyTags_.erase(job->definition.tag);
  if (job->definition.once) jobs_.remove(job);
  self->done = true;
  --activeRuns_;
  changed_.notify_all();
}

void JobScheduler::JoinFinishedRuns() {
  for (auto run = runs_.begin(); run != runs_.end();) {
    if (!run->done) {
      ++run;
      continue;
    }
    run->thread.join();
    run = runs_.erase(run);
  }
}

}  // namespace scheduler
