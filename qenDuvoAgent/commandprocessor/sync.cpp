/*
 * Drains the command queue: fetch, process, note the status, and fetch again, since each fetch
 * carries the outcome of the command before it. One deviceCommand lives through the loop to hold
 * that status and uuid. The raised actions run at the end under the same lock, whether the loop
 * ended with an empty queue, an error or a 401.
 */
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/processutil/process.h"
#include "datainterface/agentsettings.h"
#include "datainterface/genericdata.h"
#include "logger/logger.h"
#include "qenDuvoAgent/commandprocessor/actions.h"
#include "qenDuvoAgent/commandprocessor/command.h"
#include "qenDuvoAgent/commandprocessor/commandprocessor.h"
#include "qenDuvoAgent/commandprocessor/pending.h"
#include "qenDuvoAgent/core/core.h"

namespace commandprocessor {
namespace {

// Starts the command-line tool as root and does not wait for it.
errorutil::Error StartTool(std::vector<std::string> args, bool detach) {
  processutil::Process tool;
  tool.AppPath = (std::filesystem::path(configutil::BinDirectory()) / "qenDuvoUtil").string();
  tool.Args = std::move(args);
  tool.User = "root";
  tool.Detach = detach;
  return tool.Start();
}

void Report(const errorutil::Error& err) {
  if (err) logger::E("SyncCommands: {}", err);
}

}  // namespace

PendingActions& Pending() {
  // One instance for the process, made on first use.
  static PendingActions pending;
  return pending;
}

void RunPendingActions() {
  PendingActions& pending = Pending();
  // exchange lowers the flag before the tool starts, so a failed start is not tried again by the
  // next drain.
  if (std::exchange(pending.serviceRestart, false)) Report(StartTool({"service", "--restart"}, false));
  if (std::exchange(pending.uninstall, false)) Report(StartTool({"uninstall"}, false));
  if (std::exchange(pending.deviceWipe, false)) {
    // Sessions are locked before the detached wipe starts; a failed lock does not hold it back.
    Report(lockLoginSessions());
    Report(StartTool({"devicewipe"}, true));
  }
  if (std::exchange(pending.reboot, false)) Report(core::Reboot());
}

errorutil::Error SyncCommands(std::mutex& syncLock) {
  constexpr std::string_view kPrefix = "commandprocessor.SyncCommands";
  const std::lock_guard drain(syncLock);
  const std::string deviceID = datainterface::GetDeviceID();
  const std::string endpoint = datainterface::GetCommandProcessorEndpoint();

  deviceCommand command;
  errorutil::Error result;
  do {
    auto [received, err] = command.fetchCommand(endpoint, deviceID);
    // Either the queue is empty or the fetch failed.
    if (!received) {
      result = errorutil::Wrap(kPrefix, err);
      break;
    }
    auto [succeeded, commandErr] = command.processCommand();
    if (commandErr) {
      // A failed command does not end the loop; kFailed goes out with the next fetch.
      command.status = kFailed;
      result = errorutil::Wrap(kPrefix, commandErr);
      logger::E("{}", result);
    } else if (succeeded) {
      command.status = kSucceeded;
    }
  } while (command.httpStatus != kUnauthorized);

  RunPendingActions();
  return result;
}

}  // namespace commandprocessor
