#include "qenDuvoAgent/sensor/sensor.h"

namespace sensor {

errorutil::Result<std::string> SyncSensor(ReportType) {
  return {{}, errorutil::NotAvailable("sensor.SyncSensor")};
}

errorutil::Result<std::string> RefreshSingleSensor(const std::vector<std::string>&) {
  return {{}, errorutil::NotAvailable("sensor.RefreshSingleSensor")};
}

errorutil::Error ExecuteSensors(std::string_view) { return errorutil::NotAvailable("ExecuteSensors"); }

}  // namespace sensor
