/*
 * Answers sensor --get with the NotAvailable error, whatever the options.
 */
#include "qenDuvoUtil/sensor_get.h"

namespace qenduvoutil {

errorutil::Error getSensors(const SensorCommand&) { return errorutil::NotAvailable("sensor --get"); }

}  // namespace qenduvoutil
