#pragma once
// The chores of the agent's start-up before it serves: a device wipe that a reboot cut short,
// the start-up sensors and the device identity.

#include "commonUtils/errorutil/error.h"

#include <cstdint>

namespace agent {

// Whole seconds since boot; 0 when they cannot be read.
int64_t getLastRebootSec();
// Fewer than 120 seconds since boot: what the wipe and the start-up sensors wait for.
bool shortlyAfterBoot(int64_t uptimeSec);
// Shortly after boot with a device wipe begun (DeviceWipeStatus 1 or 2).
bool isDeviceWipeInProgress();
// Starts the tool's devicewipe command as root, detached.
errorutil::Error triggerDeviceWipe();
// On an enrolled device shortly after boot: the sensors bound to "Startup".
errorutil::Error triggerStartupSensors();
// Stores the serial number and, when none is stored, a device id.
void updateDeviceInfo();

}  // namespace agent
