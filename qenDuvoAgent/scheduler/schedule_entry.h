#pragma once
// One job request: what to run, under which name, and when.

#include <any>
#include <cstdint>
#include <functional>
#include <string>

#include "commonUtils/errorutil/error.h"

namespace scheduler {

// Kind of schedule. The agent's own jobs use Minutes and Once.
enum class Type : int {
  Hours = 1,    // every Hours hours
  Days = 2,     // every Daily days
  Weeks = 3,    // every DayOfWeek weeks
  Minutes = 4,  // every Minutes minutes, first at once or at the jittered NextRunTime
  Once = 5,     // a single run, at once
};

struct ScheduleEntry;

// Called on every run with a copy of the entry as it stood when the job was added; the
// scheduler does not look at the returned error (jobs record their own outcome).
using scheduleCallBackFn = std::function<errorutil::Error(const ScheduleEntry&)>;

struct ScheduleEntry {
  Type SType{};
  std::string JobName;  // also the job's tag: a later entry with this name replaces the job
  std::any Args;        // argument for the callback, read back from the entry it receives
  scheduleCallBackFn Callback;
  int Minutes = 0;
  int Hours = 0;
  int Daily = 0;
  int DayOfWeek = 0;
  int64_t NextRunTime = 0;    // Unix seconds: first run of a Minutes job with a jitter; 0 = none
  int RandomiseStartSec = 0;  // upper bound of a Minutes job's random start delay; 0 = none
};

}  // namespace scheduler
