#include "qenDuvoUtil/sensor_get.h"

#include <algorithm>

#include "datainterface/storedlists.h"
#include "logger/logger.h"
#include "qenDuvoUtil/report_json.h"

namespace qenduvoutil {
namespace {

using Json = nlohmann::ordered_json;

Json SensorResult(const std::string& name, const std::string& value) { return Json{{"name", name}, {"value", value}}; }

}  // namespace

errorutil::Result<std::string> getSensorvalues(const SensorCommand& command) {
  logger::D("getSensorvalues ++");
  struct Exit {
    ~Exit() { logger::D("getSensorvalues --"); }
  } exit;
  auto [sensors, err] = datainterface::GetSensorDefinitions();
  if (err || sensors.empty()) {
    logger::I("getSensorvalues: empty sensor list returned");
    return {};
  }
  Json list = Json::array();
  if (!command.Name.empty()) {
    const auto found = std::ranges::find(sensors, command.Name, &databaseutil::SensorDef::Name);
    if (found == sensors.end()) {
      return {{}, errorutil::Errorf("getSensorvalues", "failed to find the sensor for {}", command.Name)};
    }
    list.push_back(SensorResult(command.Name, found->ExecutionResult));
  } else {
    for (const auto& sensor : sensors) list.push_back(SensorResult(sensor.Name, sensor.ExecutionResult));
  }
  return EncodeReport(list, command.Pretty, "getSensorvalues");
}

errorutil::Error getSensors(const SensorCommand& command) {
  auto [text, err] = getSensorvalues(command);
  if (err) {
    logger::E("SensorCommand.Execute: {}", err);
    return errorutil::Errorf("sensor", "failed to collect sensor value, Please check the logs under /var/log/qen-duvo");
  }
  PrintResult(text.empty() ? "sensor: empty sensor list" : text);
  return {};
}

}  // namespace qenduvoutil
