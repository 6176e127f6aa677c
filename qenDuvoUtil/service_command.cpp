/*
 * Runs one service action chosen from a table that pairs each option with its name, function and
 * success line, so the three share one path for logging, errors and output.
 */
#include "logger/logger.h"
#include "qenDuvoUtil/agent.h"
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error ServiceCommand::Execute(const Args&) {
  // One action only, the first of stop, start, restart that was asked for.
  struct Action {
    bool wanted;
    std::string_view name;
    errorutil::Error (*run)();
    std::string_view done;
  };
  // The order of the table settles conflicts: with Stop and Restart both set, only stopService
  // runs.
  for (const Action& action : {Action{Stop, "stop", stopService, "successfully stopped duvo service"},
                               Action{Start, "start", startService, "successfully started duvo service"},
                               Action{Restart, "restart", restartService, "successfully restarted duvo service"}}) {
    if (!action.wanted) continue;
    if (auto err = action.run()) {
      logger::E("ServiceCommand.Execute: {}: {}", action.name, err);
      return errorutil::Errorf("service", "failed to {} service", action.name);
    }
    PrintResult(action.done);
    return {};
  }
  // Reached only when no option was set, since a wanted action returns from inside the loop.
  logger::E("ServiceCommand.Execute: invalid argument");
  return errorutil::Errorf("service", "Please specify one option [start|stop]");
}

}  // namespace qenduvoutil
