#pragma once
// Taking the management off the device: the local removal that uninstall, unenroll and the
// device wipe share, and the unenroll that tells the server first.

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

// Whether the "DeviceWipeStatus" record outlives the emptying of the store: the device wipe
// keeps its progress, so a wipe cut short resumes at the next start; an administrator's
// unenroll or uninstall ends any wipe order with the management.
enum class WipeProgress { Clear, Keep };

// Undoes the profiles, removes (or, with skipAppRemoval, leaves to the package's removal
// script) the managed apps, deletes the sensor scripts, empties the store but for the records
// it keeps, deletes the device key, runs the control script's "uninstall" and starts the agent
// again when it is down. Every step runs; the result is the control script's error.
errorutil::Error uninstallAgent(bool skipAppRemoval, WipeProgress wipeProgress = WipeProgress::Clear);

// unenrollDevice's error when the server took the notice and the management came off the
// device, but the remote-support application was not told to let the device go.
extern const errorutil::Error ErrRemoteSupportRegistered;

// Stops the agent and, on an enrolled device, tells the server; once the server took the
// notice, unregisters remote support and runs the local removal. The agent is started again
// when it is down, unless the device was not enrolled. The result is the notice's error, else
// ErrRemoteSupportRegistered when the unregistration failed.
errorutil::Error unenrollDevice(bool skipAppRemoval);

}  // namespace qenduvoutil
