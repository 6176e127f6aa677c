#pragma once
// Driving the running agent: the run-now requests over its command socket, and starting,
// stopping and restarting it (also used by enrollment, unenrollment and uninstall).

#include <chrono>
#include <string>

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

inline constexpr char kAgentProcessName[] = "qenDuvoAgent";
// How long the agent is given to end, or to come back, after a stop or a restart.
inline constexpr std::chrono::seconds kServiceSettleTime{2};

errorutil::Error syncSensor();
// These two refuse without asking the agent on a device that is not enrolled.
errorutil::Error syncDSMClient();
errorutil::Error upgradeDuvo();

// Asks a running agent to stop; an agent that does not run counts as stopped.
errorutil::Error stopService();
// Starts the agent through the installation's control script.
errorutil::Error startService();
// Restarts the agent through its socket, else through the control script.
errorutil::Error restartService();
// Runs the control script "agent" of the home directory with `argument` and waits for it.
errorutil::Error startAgentProcess(const std::string& argument);
// Starts the agent through the control script unless a qenDuvoAgent runs; a failure is logged.
void startAgentUnlessRunning();

}  // namespace qenduvoutil
