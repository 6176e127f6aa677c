/*
 * Starts the device wipe through a local runner; the detailed error goes only to the log, and the
 * caller gets a general one.
 */
#include "logger/logger.h"
#include "qenDuvoUtil/devicewipe/devicewipe.h"
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error DeviceWipeCommand::Execute(const Args&) {
  devicewipe::Runner runner;
  if (auto err = devicewipe::triggerDeviceWipe(runner)) {
    logger::E("DeviceWipeCommand.Execute: {}", err);
    return errorutil::Errorf("DeviceWipe", "failed to trigger device wipe");
  }
  PrintResult("successfully triggered device wipe");
  return {};
}

}  // namespace qenduvoutil
