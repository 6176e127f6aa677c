// The process-wide scheduler behind the free functions of scheduler.h.

#include <exception>
#include <mutex>

#include "logger/logger.h"
#include "qenDuvoAgent/scheduler/scheduler.h"

namespace scheduler {

namespace {

// The scheduler with the clock it reads.
struct ProcessScheduler {
  SystemClock clock;
  Scheduler scheduler{clock};
};

std::mutex gCreating;
// Never destroyed: job runs may still be executing while the process exits.
ProcessScheduler* gProcess = nullptr;

Scheduler* Current() {
  std::lock_guard lock(gCreating);
  return gProcess != nullptr ? &gProcess->scheduler : nullptr;
}

// The scheduler, created when there is none; null when it cannot be created.
Scheduler* Created() {
  if (Scheduler* existing = Current()) return existing;
  Initialize();
  return Current();
}

}  // namespace

void Initialize() {
  logger::D("schedule initialize ++");
  {
    std::lock_guard lock(gCreating);
    if (gProcess == nullptr) {
      try {
        gProcess = new ProcessScheduler;
      } catch (const std::exception&) {
        logger::E("scheduler.Initialize: failed to initialize scheduler");
      }
    }
  }
  logger::D("schedule initialize --");
}

void Run() {
  if (Scheduler* current = Created()) current->Run();
}

void Stop() {
  if (Scheduler* current = Current()) current->Stop();
}

errorutil::Error AddJob(const ScheduleEntry& entry) {
  Scheduler* current = Created();
  if (current == nullptr) {
    return errorutil::Errorf("scheduler.AddJob", "{}: failed to initialize scheduler", entry.JobName);
  }
  return current->AddJob(entry);
}

bool IsJobRunning(std::string_view name) {
  Scheduler* current = Current();
  return current != nullptr && current->IsJobRunning(name);
}

}  // namespace scheduler
