#pragma once
// Taking the management off the device: the local removal that uninstall, unenroll and the
// device wipe share, and the unenroll that tells the server first.

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

// Undoes the profiles, removes (or, with skipAppRemoval, leaves to the package's removal
// script) the managed apps, deletes the sensor scripts, empties the store but for the records
// it keeps, deletes the device key, runs the control script's "uninstall" and starts the agent
// again when it is down. Every step runs; the result is the control script's error.
errorutil::Error uninstallAgent(bool skipAppRemoval);

// Stops the agent and, on an enrolled device, tells the server; once the server took the
// notice, unregisters remote support and runs the local removal. The agent is started again
// when it is down, unless the device was not enrolled. The result is the notice's error.
errorutil::Error unenrollDevice(bool skipAppRemoval);

}  // namespace qenduvoutil
