#pragma once
// Readers of the record tables. Each returns the records in the store's order, or no records
// and an error (an empty table is an error of the store).

#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/records.h"

namespace datainterface {

errorutil::Result<databaseutil::TaskInfo> GetTaskHistory(const std::string& taskName);
errorutil::Result<std::vector<databaseutil::SensorDef>> GetSensorDefinitions();
errorutil::Result<std::vector<databaseutil::ProfileInfo>> GetProfileList();
errorutil::Result<std::vector<databaseutil::ManagedAppInfo>> GetManagedAppList();

}  // namespace datainterface
