#pragma once
// Sensor scripts: definition sync, runs by trigger and reports with transaction ids.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace sensor {

// Report mode of a sensor sync; the scheduler passes it as a job argument.
enum class ReportType : int32_t {
  ReportScheduled = 0,  // sync definitions, run scheduled sensors, report changed results
  ReportFull = 1,       // sync, run, report all results
  ReportOnDemand = 2,   // report all results without syncing
};

// Syncs and runs as the mode says and reports. The value is the transaction id of the report
// the server accepted, empty when none was sent. Errors carry "sensor.SyncSensor".
errorutil::Result<std::string> SyncSensor(ReportType reportType);

// Fetches the named sensor versions not stored yet, runs them and reports all their results.
// The value is the report's transaction id. Errors carry "sensor.RefreshSingleSensor".
errorutil::Result<std::string> RefreshSingleSensor(const std::vector<std::string>& versionIDs);

// Runs every stored sensor bound to the trigger ("Startup", "Login", "Logout",
// "NetworkChange", "Schedule") and stores the results; nothing is sent. Errors carry
// "ExecuteSensors".
errorutil::Error ExecuteSensors(std::string_view trigger);

// Deletes the sensor script folder with everything in it, at uninstall; a failure is logged.
void Clean();

}  // namespace sensor
