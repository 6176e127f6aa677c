#pragma once
// The TaskHistory rows that job runs leave, and the rhythm a new schedule takes from them.

#include "databaseutil/records.h"

#include <cstdint>

namespace agent {

int64_t UnixNow();

// The row's NextRunTime when the row still describes a schedule of `intervalMinutes` that
// has not passed: now is not later than it, at most the interval has elapsed since its last
// run, and last and next run lie exactly the interval apart (whole minutes, truncated).
// Otherwise 0.
int64_t calculateNextRunTime(const databaseutil::TaskInfo& row, int32_t intervalMinutes, int64_t now);

// Inserts the row, or updates the row of that name; a store failure is logged and loses only
// the record.
void addTaskHistory(const databaseutil::TaskInfo& row);

}  // namespace agent
