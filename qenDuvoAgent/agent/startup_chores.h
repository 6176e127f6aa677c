#pragma once
// The chores of the agent's start-up before it serves: a device wipe that a reboot cut short,
// the start-up sensors and the device identity.

#include "commonUtils/errorutil/error.h"

#include <cstdint>
#include <functional>

namespace agent {

// Whole seconds since boot; 0 when they cannot be read, so such a device counts as just booted.
int64_t getLastRebootSec();
// Where the start-up chores learn the seconds since boot; tests pass a fixed uptime.
using Uptime = std::function<int64_t()>;
// Fewer than 120 seconds since boot: what the wipe and the start-up sensors wait for.
bool shortlyAfterBoot(int64_t uptimeSec);
// Shortly after boot with a device wipe begun (DeviceWipeStatus 1 or 2).
bool isDeviceWipeInProgress(const Uptime& uptime = getLastRebootSec);
// Starts the tool's devicewipe command as root, detached.
errorutil::Error triggerDeviceWipe();
// On an enrolled device shortly after boot: the sensors bound to "Startup".
errorutil::Error triggerStartupSensors(const Uptime& uptime = getLastRebootSec);
// Stores the serial number and, when none is stored, a device id.
void updateDeviceInfo();

}  // namespace agent
