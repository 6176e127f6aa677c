/*
 * Requires an enrolled device, then queues a sensor sync or hands over to getSensors, with Sync
 * winning when both are set. The two refusals, not enrolled and no option, share the log line at
 * the end, while a failed sync logs its cause and returns a general message.
 */
#include "datainterface/agentsettings.h"
#include "logger/logger.h"
#include "qenDuvoUtil/agent.h"
#include "qenDuvoUtil/options.h"
#include "qenDuvoUtil/sensor_get.h"

namespace qenduvoutil {

errorutil::Error SensorCommand::Execute(const Args&) {
  errorutil::Error err;
  if (!datainterface::IsEnrolled()) {
    err = errorutil::Errorf("sensor", "device is not enrolled");
  } else if (Sync) {
    if (auto syncErr = syncSensor()) {
      logger::E("SensorCommand.Execute: {}", syncErr);
      return errorutil::Errorf("sensor", "failed to queue sensor");
    }
    PrintResult("successfully queued sensor command");
    return {};
  } else if (GetSensors) {
    return getSensors(*this);
  } else {
    err = errorutil::Errorf("sensor", "invalid argument");
  }
  logger::E("SensorCommand.Execute: {}", err);
  return err;
}

}  // namespace qenduvoutil
