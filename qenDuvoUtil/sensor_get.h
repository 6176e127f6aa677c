#pragma once
// sensor --get: the stored sensor results as JSON on standard output.

#include <string>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

// The listing as JSON text; empty when no sensor is stored. Errors carry "getSensorvalues".
errorutil::Result<std::string> getSensorvalues(const SensorCommand& command);

// Prints the listing, or "sensor: empty sensor list" when there is none.
errorutil::Error getSensors(const SensorCommand& command);

}  // namespace qenduvoutil
