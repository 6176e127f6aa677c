/*
 * Removes the agent's tables one after another, each through a handle of its own that is created,
 * initialized and then removed. A failed step skips the remaining steps for that table, is logged,
 * and the loop goes on to the next.
 */
#include "databaseutil/handle.h"
#include "logger/logger.h"
#include "qenDuvoUtil/migration/migrate.h"

namespace databaseutil {

errorutil::Error CleanDatabase() {
  logger::E("databaseUtil.CleanDatabase ++");
  // A destructor writes the closing log line, so it appears on both return paths.
  struct Exit {
    ~Exit() { logger::E("databaseUtil.CleanDatabase --"); }
  } exit;
  errorutil::Error last;
  for (const DBTable table : {DBTable::AgentSettings, DBTable::GenericData, DBTable::Profile, DBTable::ProfilePayload,
                              DBTable::TaskHistory, DBTable::Sensor, DBTable::ActionStore, DBTable::ManagedApps,
                              DBTable::FeatureFlag}) {
    auto [handle, err] = NewDBHandle(table);
    if (!err) err = handle->Initialize();
    if (!err) err = handle->Remove();
    if (err) logger::E("databaseutil.CleanDatabase: table: {}, error: {}", String(table), err);
    last = err;
  }
  // Only the last table decides; the others are logged.
  if (last) return errorutil::Wrap("databaseutil.CleanDatabase", last);
  return {};
}

}  // namespace databaseutil
