/*
 * Carries one store through an upgrade in a fixed order. The profile id and the upgrade status are
 * handled first, whatever the schema version; that version then decides whether the tables are
 * left alone, the file is refused or the schema is rebuilt. An older file succeeds once its tables
 * are set up, as the later steps only log their errors.
 */
#include "databaseutil/statements.h"
#include "logger/logger.h"
#include "qenDuvoUtil/migration/migrate.h"

namespace databaseutil {

errorutil::Error Migrate(const std::string& version) { return Migrate(ProcessStore(), version); }

errorutil::Error Migrate(Store& store, const std::string& version) {
  // The exit line has no blank before "--".
  logger::D("databaseutil.Migrate ++");
  // Its destructor runs on each return path, early ones included.
  struct Exit {
    ~Exit() { logger::D("databaseutil.Migrate--"); }
  } exit;
  constexpr std::string_view kPrefix = "databaseutil.Migrate";
  if (version.empty()) return errorutil::Errorf(kPrefix, "empty agent version");

  DBMigrateHandler handler(store);
  if (auto err = handler.initialize()) {
    err = errorutil::Wrap(kPrefix, err);
    logger::E("{}", err);
    return err;
  }
  // Steps that do not decide the outcome are logged and the next one runs.
  auto logged = [kPrefix](const errorutil::Error& err) {
    if (err) logger::E("{}: {}", kPrefix, err);
  };
  logged(handler.updateAgentSettingID());
  // Must precede updateAgentVersion, which overwrites the previous version this status names.
  logged(handler.setAgentUpgradeStatus(version));

  auto [current, versionErr] = handler.getDBVersion();
  if (versionErr) {
    logger::W("{}: failed to fetch the current db version, upgrading to latest DB, error {}", kPrefix,
              errorutil::Wrap(kPrefix, versionErr));
    // Zero selects the path of the oldest files, alterActionStore included.
    current = 0;
  }
  logger::I("{}: New DB Version: {}. Existing DB Version: {}", kPrefix, kSchemaVersion, current);

  if (current == kSchemaVersion) return handler.updateAgentVersion(version);
  if (current > kSchemaVersion) {
    auto err = errorutil::Errorf(kPrefix, "already a newer db version present. Can't migrate");
    logger::E("{}", err);
    return err;
  }
  if (auto err = handler.setupDBTables()) {
    logged(err);
    return err;
  }
  logged(handler.setDBVersion(kSchemaVersion));
  logged(handler.updateAgentVersion(version));
  // Files whose version was never set hold ActionStore in its first form.
  if (current == 0) logged(handler.alterActionStore());
  // Version 2 files have no such table; that error is only logged.
  logged(handler.dropCertificatesTable());
  return {};
}

}  // namespace databaseutil
