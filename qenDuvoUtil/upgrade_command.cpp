/*
 * Either migrates the store and then encrypts what it holds in plain text, or queues an upgrade of
 * duvo, as DBMigrate decides. Causes go to the log; the returned error names only the step.
 */
#include "logger/logger.h"
#include "qenDuvoUtil/agent.h"
#include "qenDuvoUtil/dbmigrate.h"
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error UpgradeCommand::Execute(const Args&) {
  if (DBMigrate) {
    // Run by the installation packages after a new version is in place; no result line.
    if (auto err = dbMigrate(AgentVersion)) {
      logger::E("UpgradeCommand.Execute: dbMigrate: {}", err);
      return errorutil::Errorf("upgrade", "failed to complete db migration");
    }
    // Runs only after dbMigrate succeeded, which includes the case where it found no database and
    // skipped.
    if (auto err = migrateUnencryptedData()) {
      logger::E("UpgradeCommand.Execute: dbMigrate: {}", err);
      return errorutil::Errorf("upgrade", "failed to encrypt data");
    }
    return {};
  }
  if (auto err = upgradeDuvo()) {
    logger::E("UpgradeCommand.Execute: upgradeDuvo: {}", err);
    return errorutil::Errorf("upgrade", "failed to queue upgrade duvo");
  }
  PrintResult("successfully queued duvo upgrade command");
  return {};
}

}  // namespace qenduvoutil
