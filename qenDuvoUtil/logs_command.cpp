#include "logger/logger.h"
#include "qenDuvoUtil/log_bundle.h"
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error LogsCommand::Execute(const Args&) {
  if (!Collect) return errorutil::Errorf("LogsCommand.Execute", "invalid argument");
  auto [archive, err] = collectDuvoLogs(LogPath);
  if (err) {
    logger::E("LogsCommand.Execute: {}", err);
    return errorutil::Errorf("logs", "failed to collect duvo logs, Please check the logs under /var/log/qen-duvo");
  }
  PrintResult("log collection successful, log path: " + archive);
  return {};
}

}  // namespace qenduvoutil
