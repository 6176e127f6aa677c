/*
 * Converts between the encoded text columns of a Sensor row and the record's own fields. Encoding
 * starts from empty columns and fills those that apply; decoding leaves a field as it is when its
 * column is empty. Both directions look at the trigger type, and decoding also needs the UUID, so
 * these must be in the record before DecodeSensorColumns is called.
 */
#include "databaseutil/sensor_columns.h"

#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "databaseutil/records_json.h"
#include "logger/logger.h"

namespace databaseutil {
namespace {

constexpr std::string_view kScheduleTrigger = "Schedule";

std::string Join(const std::vector<std::string>& parts, char separator) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// Every piece, empty ones included.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // With ',' the text "a,,b" gives "a", "" and "b". Empty text still gives one empty piece from
  // the push after the loop.
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

SensorColumns EncodeSensorColumns(const SensorDef& sensor) {
  SensorColumns columns;
  if (sensor.Triggertype != kScheduleTrigger) columns.eventTriggers = Join(sensor.Eventtriggers, ',');
  columns.envVariables = jsonutil::Encode(json_fields::Value<nlohmann::ordered_json>(sensor.ScriptEnv));
  if (!sensor.ExecutionLog.Message.empty()) {
    columns.executionLogs = cryptoutil::Base64Encode(jsonutil::Encode(nlohmann::ordered_json(sensor.ExecutionLog)));
  }
  return columns;
}

void DecodeSensorColumns(const SensorColumns& columns, SensorDef& sensor) {
  if (sensor.UUID.empty()) return;
  if (!columns.envVariables.empty()) {
    try {
      const auto parsed = nlohmann::json::parse(columns.envVariables);
      // The column holds "null" when there are no entries; converting that to a list would throw
      // and log an error for an ordinary row.
      if (!parsed.is_null()) parsed.get_to(sensor.ScriptEnv);
    } catch (const nlohmann::json::exception& e) {
      logger::E("populateContent: {}", e.what());
    }
  }
  // Split would turn an empty column into a list with one empty trigger, so it is skipped.
  if (sensor.Triggertype != kScheduleTrigger && !columns.eventTriggers.empty()) {
    sensor.Eventtriggers = Split(columns.eventTriggers, ',');
  }
  if (!columns.executionLogs.empty()) {
    auto [decoded, err] = cryptoutil::Base64Decode(columns.executionLogs);
    if (err) return;
    try {
      nlohmann::json::parse(decoded).get_to(sensor.ExecutionLog);
    } catch (const nlohmann::json::exception& e) {
      logger::E("populateContent: {}", e.what());
    }
  }
}

}  // namespace databaseutil
