#pragma once
// sensor --get: the stored sensor results as JSON on standard output.

#include "commonUtils/errorutil/error.h"
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error getSensors(const SensorCommand& command);

}  // namespace qenduvoutil
