/*
 * Turns an entry into a job definition and hands it to the job scheduler, which does the timing
 * and the running. Adding follows a fixed order under one lock: remove the job of that name, plan
 * the new one, wrap its callback as a task, add it. Since removal comes first, a refused entry
 * still leaves its name without a job.
 */
#include "qenDuvoAgent/scheduler/scheduler.h"

#include <chrono>
#include <utility>

#include "logger/logger.h"

namespace scheduler {

namespace {

constexpr std::string_view kAddJob = "scheduler.AddJob";

int64_t UnixSeconds(TimePoint time) {
  return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

// The schedule an entry asks for, or the error that refuses it; `entry` receives its jitter.
errorutil::Result<JobSpec> Plan(ScheduleEntry& entry, int64_t now, const RandomBelow& random) {
  using std::chrono::days;
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::weeks;
  JobSpec definition{.tag = entry.JobName};
  switch (entry.SType) {
    case Type::Hours: definition.interval = hours(entry.Hours); break;
    case Type::Days: definition.interval = days(entry.Daily); break;
    case Type::Weeks: definition.interval = weeks(entry.DayOfWeek); break;
    case Type::Minutes:
      // Only zero is caught here. A negative count passes, as do zero Hours, Daily or DayOfWeek,
      // and is refused when the job is added.
      if (entry.Minutes == 0) return {{}, errorutil::Errorf(kAddJob, "{}: invalid interval", entry.JobName)};
      definition.interval = minutes(entry.Minutes);
      if (entry.RandomiseStartSec != 0) {
        randomiseStartTime(entry, now, random);
        definition.startAt = std::chrono::sys_seconds(std::chrono::seconds(entry.NextRunTime));
      }
      break;
    case Type::Once:
      definition.interval = days(1);
      definition.once = true;
      break;
    default:
      return {{}, errorutil::Errorf(kAddJob, "{}: invalid schedule type: {}", entry.JobName,
                                    static_cast<int>(entry.SType))};
  }
  return {std::move(definition), {}};
}

}  // namespace

Scheduler::Scheduler(Clock& clock, RandomBelow random)
    : clock_(clock), random_(std::move(random)), jobs_(clock) {}

void Scheduler::Run() {
  if (const errorutil::Error err = jobs_.Start()) logger::E("scheduler.Run: {}", err);
}

void Scheduler::Stop() { jobs_.Stop(); }

errorutil::Error Scheduler::AddJob(const ScheduleEntry& request) {
  // A copy, because planning writes the jitter into it and the task then keeps it for its runs.
  ScheduleEntry entry = request;
  std::lock_guard lock(replacing_);
  if (!entry.JobName.empty()) jobs_.RemoveByTag(entry.JobName);
  logger::D("scheduler.AddJob: {}", entry.JobName);

  auto [definition, err] = Plan(entry, UnixSeconds(clock_.Now()), random_);
  if (err) return err;
  // Without a callback the task stays empty, which Add refuses.
  if (entry.Callback) {
    // A job logs its own failure; the scheduler runs it again on its interval either way.
    definition.task = [entry = std::move(entry)] { (void)entry.Callback(entry); };
  }
  if (const errorutil::Error refused = jobs_.Add(std::move(definition))) {
    return errorutil::Wrap(kAddJob, refused);
  }
  return {};
}

bool Scheduler::IsJobRunning(std::string_view name) const {
  return !name.empty() && jobs_.IsRunning(name);
}

}  // namespace scheduler
