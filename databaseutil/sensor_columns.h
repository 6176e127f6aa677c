#pragma once
// The encoded text columns of a Sensor row: event triggers, environment entries and the
// execution log.

#include <string>

#include "databaseutil/records.h"

namespace databaseutil {

struct SensorColumns {
  std::string eventTriggers;  // Eventtriggers: the triggers joined by "," unless scheduled
  std::string envVariables;   // EnvVariables: JSON array of the entries, "null" for none
  std::string executionLogs;  // ExecutionLogs: Base64 of the log entry's JSON, if it has a message
};

SensorColumns EncodeSensorColumns(const SensorDef& sensor);

// Fills the three fields from their columns; entries that do not parse are logged and left
// empty. Nothing is decoded for a sensor without UUID.
void DecodeSensorColumns(const SensorColumns& columns, SensorDef& sensor);

}  // namespace databaseutil
