/*
 * Turns the command's options into one action word, hands it to processPuppetSetup and prints the
 * line that comes back. The cause of a failure goes to the log, while the caller gets a short
 * error naming the action.
 */
#include "logger/logger.h"
#include "qenDuvoUtil/options.h"
#include "qenDuvoUtil/puppet_setup.h"

namespace qenduvoutil {
namespace {

errorutil::Result<std::string> checkArgs(const PuppetCommand& command) {
  // Install is tested first, so with both options set the action is "install".
  if (command.Install) return {"install", {}};
  if (command.Uninstall) return {"uninstall", {}};
  return {{}, errorutil::Errorf("puppet", "Please specify one option [install|uninstall]")};
}

}  // namespace

errorutil::Error PuppetCommand::Execute(const Args&) {
  auto [action, argErr] = checkArgs(*this);
  if (argErr) {
    logger::E("{}", argErr);
    return argErr;
  }
  logger::D("processPuppetSetup::  {} ++", action);
  auto [line, err] = processPuppetSetup(action);
  logger::D("processPuppetSetup:: {} --", action);
  if (err) {
    logger::E("PuppetCommand.Execute: {}", err);
    return errorutil::Errorf("puppet", "{} failed, please check the logs /var/log/qen-duvo/qenDuvoPuppetConfig.*.log",
                             action);
  }
  // An empty line is a success with nothing to show, as when uninstall finds no record.
  if (!line.empty()) PrintResult(line);
  return {};
}

}  // namespace qenduvoutil
