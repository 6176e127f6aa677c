#include "commonUtils/filesystemutil/filesystemutil.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "qenDuvoAgent/sensor/sensor.h"

namespace sensor {

void Clean() {
  // The folder is the service account's: removed without following anything planted in it.
  if (auto err = filesystemutil::RemoveFolder(datainterface::GetSensorPath())) logger::E("Clean: {}", err);
}

}  // namespace sensor
