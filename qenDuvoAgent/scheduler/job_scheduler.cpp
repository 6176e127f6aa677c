#include "qenDuvoAgent/scheduler/job_scheduler.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "logger/logger.h"

namespace scheduler {

namespace {

// Start times beyond year 9999 either way are refused: they would not fit the arithmetic.
constexpr std::chrono::seconds kFarthestStart{253'402'300'799};

// First run of a job planned at `now`. Start times are whole seconds, so one within the
// current second is due now rather than missed.
TimePoint FirstRun(const JobSpec& spec, TimePoint now) {
  if (!spec.startAt) return now;
  const TimePoint start(*spec.startAt);
  if (start >= std::chrono::floor<std::chrono::seconds>(now)) return start;
  const auto intervals = (now - start + spec.interval - std::chrono::milliseconds(1)) / spec.interval;
  return start + intervals * spec.interval;
}

// The scheduled start after `due` that still lies ahead of `now`; starts the scheduler
// could not serve in time (a late wake-up, a clock set forward) fold into the run now due.
TimePoint NextRun(TimePoint due, std::chrono::milliseconds interval, TimePoint now) {
  return due + ((now - due) / interval + 1) * interval;
}

}  // namespace

struct JobScheduler::Job {
  JobSpec spec;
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
  for (const auto& job : jobs_) job->nextRun = FirstRun(job->spec, now);
  try {
    loop_ = std::thread(&JobScheduler::Loop, this);
  } catch (const std::system_error& err) {
    return errorutil::Errorf("cannot start the scheduler", "{}", err.what());
  }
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

errorutil::Error JobScheduler::Add(JobSpec spec) {
  if (spec.interval <= std::chrono::milliseconds::zero()) {
    return errorutil::Error(fmt::format("{}: the interval must be greater than zero", spec.tag));
  }
  if (spec.startAt && (spec.startAt->time_since_epoch() > kFarthestStart ||
                       spec.startAt->time_since_epoch() < -kFarthestStart)) {
    return errorutil::Error(fmt::format("{}: start time {} is out of range", spec.tag,
                                        spec.startAt->time_since_epoch().count()));
  }
  if (!spec.task) return errorutil::Error(fmt::format("{}: the job has nothing to run", spec.tag));

  auto job = std::make_shared<Job>();
  job->spec = std::move(spec);
  std::lock_guard lock(mu_);
  if (running_) job->nextRun = FirstRun(job->spec, clock_.Now());
  jobs_.push_back(std::move(job));
  changed_.notify_all();
  return {};
}

size_t JobScheduler::RemoveByTag(std::string_view tag) {
  std::lock_guard lock(mu_);
  return std::erase_if(jobs_, [tag](const auto& job) { return job->spec.tag == tag; });
}

bool JobScheduler::HasTag(std::string_view tag) const {
  std::lock_guard lock(mu_);
  return std::any_of(jobs_.begin(), jobs_.end(),
                     [tag](const auto& job) { return job->spec.tag == tag; });
}

bool JobScheduler::IsRunning(std::string_view tag) const {
  std::lock_guard lock(mu_);
  const auto job = std::find_if(jobs_.begin(), jobs_.end(),
                                [tag](const auto& candidate) { return candidate->spec.tag == tag; });
  return job != jobs_.end() && (*job)->executing;
}

void JobScheduler::Loop() {
  std::unique_lock lock(mu_);
  while (running_) {
    const TimePoint now = clock_.Now();
    TimePoint wake = TimePoint::max();
    for (const auto& job : jobs_) {
      if (job->planned && job->nextRun <= now) {
        ++job->owedRuns;
        if (job->spec.once) {
          job->planned = false;
        } else {
          job->nextRun = NextRun(job->nextRun, job->spec.interval, now);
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
  return job.spec.tag.empty() || !busyTags_.contains(job.spec.tag);
}

void JobScheduler::StartRun(const std::shared_ptr<Job>& job) {
  --job->owedRuns;
  const auto run = runs_.emplace(runs_.end());
  try {
    run->thread = std::thread(&JobScheduler::Execute, this, job, run);
  } catch (const std::system_error& err) {
    // This run is lost; the job's next one is tried at its next interval.
    runs_.erase(run);
    logger::E("scheduler: cannot start a run of {}: {}", job->spec.tag, err.what());
    return;
  }
  job->executing = true;
  if (!job->spec.tag.empty()) busyTags_.insert(job->spec.tag);
  ++activeRuns_;
}

void JobScheduler::Execute(const std::shared_ptr<Job>& job, std::list<RunThread>::iterator self) {
  // A job's own failure never stops the scheduler or other jobs.
  try {
    job->spec.task();
  } catch (const std::exception& err) {
    logger::E("scheduler: job {} failed: {}", job->spec.tag, err.what());
  } catch (...) {
    logger::E("scheduler: job {} failed", job->spec.tag);
  }
  std::lock_guard lock(mu_);
  job->executing = false;
  busyTags_.erase(job->spec.tag);
  if (job->spec.once) jobs_.remove(job);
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
