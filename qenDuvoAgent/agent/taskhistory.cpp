/*
 * Stores what job runs leave, one row per name, and works out from such a row whether a new
 * schedule may keep the planned time.
 */
#include "qenDuvoAgent/agent/taskhistory.h"

#include "databaseutil/handle.h"
#include "logger/logger.h"

#include <chrono>

namespace agent {

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t calculateNextRunTime(const databaseutil::TaskInfo& row, int32_t intervalMinutes, int64_t now) {
  const bool notPassed = now <= row.NextRunTime;
  const bool lastRunRecent = (now - row.LastRunTime) / 60 <= intervalMinutes;
  const bool sameInterval = (row.NextRunTime - row.LastRunTime) / 60 == intervalMinutes;
  // With interval 60, last run 1000 and next run 4600, `now` 4600 keeps 4600, while 4601 gives 0.
  // An interval changed to 30 gives 0 too, since the row's distance is 60.
  return notPassed && lastRunRecent && sameInterval ? row.NextRunTime : 0;
}

void addTaskHistory(const databaseutil::TaskInfo& row) {
  auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::TaskHistory);
  if (!err) err = handle->Initialize();
  if (err) {
    logger::E("addTaskHistory: {}", err);
    return;
  }
  // Whatever error the insert gives leads to the update, whose error alone is logged.
  if (!handle->Insert(row)) return;
  // The row of that name exists: it takes this run's values.
  if (auto updateErr = handle->Update(row)) logger::E("addTaskHistory: {}", updateErr);
}

}  // namespace agent
