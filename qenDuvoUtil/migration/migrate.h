#pragma once
// Bringing an older store to the current schema after an upgrade, and emptying the store at
// uninstall. Only the tool runs these.

#include <memory>
#include <string>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/pool.h"
#include "databaseutil/records.h"
#include "databaseutil/store.h"

namespace databaseutil {

// The agent-settings profile's former id and the one it moves to.
inline constexpr char kFormerAgentSettingsID[] = "b101056e-7b73-4ced-86b8-8e63bccb72b9";
inline constexpr char kAgentSettingsID[] = "d078616f-7df7-4862-9c47-c00b7702e6f1";

// Brings the process store to the current schema and records the installed version
// (`version`) and, when it changed, "UpgradeStatus" as "<previous>:<version>".
errorutil::Error Migrate(const std::string& version);
// The same on the given store.
errorutil::Error Migrate(Store& store, const std::string& version);

// Deletes every row of the nine tables; the tables and the schema version stay.
errorutil::Error CleanDatabase();

// The steps of a migration on one store, each a statement of its own.
class DBMigrateHandler {
 public:
  explicit DBMigrateHandler(Store& store) : store_(store) {}

  errorutil::Error initialize();
  errorutil::Result<int> getDBVersion();
  errorutil::Error setDBVersion(int version);
  errorutil::Result<std::string> getAgentVersion();
  errorutil::Error updateAgentVersion(const std::string& version);
  errorutil::Error setAgentUpgradeStatus(const std::string& version);
  errorutil::Result<ProfileInfo> getAgentSettingsProfile();
  errorutil::Error updateAgentSettingID();
  errorutil::Error alterActionStore();
  errorutil::Error dropCertificatesTable();
  errorutil::Error setupDBTables();

 private:
  Store& store_;
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace databaseutil
