#pragma once
// The actions that commands ask for and that run once the queue is drained. Process-wide,
// read and written only under the command-sync lock.

namespace commandprocessor {

struct PendingActions {
  bool serviceRestart = false;
  bool uninstall = false;
  bool deviceWipe = false;
  bool reboot = false;
};

PendingActions& Pending();

// Carries out and clears each raised action, in the order restart, uninstall, device wipe,
// reboot; a failure is logged and the next action still runs.
void RunPendingActions();

}  // namespace commandprocessor
