/*
 * Controls the agent by two routes: a command over its socket, which needs an agent that answers,
 * and the "agent" control script in the home directory. Stopping uses the socket, starting uses
 * the script, and restarting tries the socket before it falls back to the script.
 */
#include <thread>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/processutil/procname.h"
#include "logger/logger.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoUtil/agent.h"

namespace qenduvoutil {

errorutil::Error startAgentProcess(const std::string& argument) {
  constexpr std::string_view kPrefix = "startAgentProcess";
  if (argument.empty()) return errorutil::Wrap(kPrefix, errorutil::ErrEmptyArguments);
  // Without a home the bare name would be looked up on the search path and run as root.
  const std::string home = configutil::HomeDirectory();
  if (home.empty()) return errorutil::Errorf(kPrefix, "no home directory configured");
  processutil::Process script;
  script.AppPath = errorutil::JoinPath({home, "agent"});
  script.Args = {argument};
  return script.Run().err;
}

// Gives no result, so a caller cannot tell a failed start; the log is the only trace.
void startAgentUnlessRunning() {
  if (processutil::IsRunning(kAgentProcessName)) return;
  if (auto err = startAgentProcess("start")) logger::E("Failed to start the service: {}", err);
}

errorutil::Error stopService() {
  // Stopping an agent that is already down counts as success and skips the wait.
  if (!processutil::IsRunning(kAgentProcessName)) {
    logger::I("stopService: service already stopped");
    return {};
  }
  auto err = commandsocket::ExecuteDuvoCommand("StopService", "stop");
  // The wait follows a failed command too; the command's error is returned afterwards.
  std::this_thread::sleep_for(kServiceSettleTime);
  return err;
}

errorutil::Error startService() {
  logger::D("qenDuvoUtil: Start qenDuvoAgent service ++");
  auto err = startAgentProcess("start");
  if (err) logger::E("Failed to start the service: {}", err);
  logger::D("qenDuvoUtil: Start qenDuvoAgent service --");
  return err;
}

errorutil::Error restartService() {
  logger::D("qenDuvoUtil: Restart qenDuvoAgent service ++");
  errorutil::Error result;
  // A true value here is an error. It is dropped, because the script's outcome then decides the
  // result.
  if (commandsocket::ExecuteDuvoCommand("StartService", "restart")) {
    // No agent answers (as when it is down): the control script restarts it.
    result = startAgentProcess("restart");
    if (result) logger::E("Failed to restart the service: {}", result);
  }
  std::this_thread::sleep_for(kServiceSettleTime);
  logger::D("qenDuvoUtil: Restart qenDuvoAgent service --");
  return result;
}

}  // namespace qenduvoutil
