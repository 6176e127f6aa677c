/*
 * Reads whole records from the record tables, opening a new handle for each call. The three list
 * readers share ReadRows and differ only in row type, table and error prefixes, while
 * GetTaskHistory looks up one record by task name and repeats the same steps for it.
 * Initialisation and read failures leave by the same path, wrapped in two prefixes.
 */
#include "datainterface/storedlists.h"

#include <string_view>

#include "datainterface/settingsstore.h"

namespace datainterface {

using databaseutil::DBTable;

namespace {

// Every row of the table, the store's errors under `internal` and then `exported`.
template <typename Row>
errorutil::Result<std::vector<Row>> ReadRows(DBTable table, std::string_view exported,
                                             std::string_view internal) {
  auto handle = NewTableHandle(table);
  const errorutil::Error initErr = handle->Initialize();
  // The read is skipped when initialisation failed; the error then takes the place of the rows, so
  // one check below serves both cases.
  auto rows =
      initErr ? errorutil::Result<std::vector<Row>>{{}, initErr} : databaseutil::ReadAllAs<Row>(*handle);
  // The inner wrap is applied first, so the text reads outermost name first, as in
  // "datainterface.GetProfileList: getProfileList: " followed by the store's message. The tests
  // compare this text, so the prefixes are part of the behaviour.
  if (rows.err) return {{}, errorutil::Wrap(exported, errorutil::Wrap(internal, rows.err))};
  return rows;
}

}  // namespace

errorutil::Result<databaseutil::TaskInfo> GetTaskHistory(const std::string& taskName) {
  auto handle = NewTableHandle(DBTable::TaskHistory);
  const errorutil::Error initErr = handle->Initialize();
  auto task = initErr ? errorutil::Result<databaseutil::TaskInfo>{{}, initErr}
                      : databaseutil::ReadAs<databaseutil::TaskInfo>(*handle, taskName);
  // A task with no stored record also ends here: the caller gets a default TaskInfo and an error.
  if (task.err)
    return {{}, errorutil::Wrap("datainterface.GetTaskHistory", errorutil::Wrap("getTaskHistory", task.err))};
  return task;
}

errorutil::Result<std::vector<databaseutil::SensorDef>> GetSensorDefinitions() {
  return ReadRows<databaseutil::SensorDef>(DBTable::Sensor, "datainterface.GetSensorDefinitions",
                                           "getSensorDefinitions");
}

errorutil::Result<std::vector<databaseutil::ProfileInfo>> GetProfileList() {
  return ReadRows<databaseutil::ProfileInfo>(DBTable::Profile, "datainterface.GetProfileList",
                                             "getProfileList");
}

errorutil::Result<std::vector<databaseutil::ManagedAppInfo>> GetManagedAppList() {
  return ReadRows<databaseutil::ManagedAppInfo>(DBTable::ManagedApps, "datainterface.GetManagedAppList",
                                                "getManagedAppList");
}

}  // namespace datainterface
