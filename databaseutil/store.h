#pragma once
// The database file and its process-wide connection pool: the first initialisation opens
// the pool, a missing file is created (mode 0600) with the nine tables and the schema version.

#include <memory>
#include <mutex>
#include <string>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/pool.h"

namespace databaseutil {

inline constexpr char kDatabaseFileName[] = "AgentData.db";

class Store {
 public:
  explicit Store(std::string path, int busyTimeoutMs = kBusyTimeoutMs);

  // The pool, opened on first use. The file is reached without following links and must be a
  // regular file. When it is absent, or was left without tables by a creation that failed, it
  // is made and the tables created with the schema version in one transaction; a file of this
  // program's tables left at version 0 and never migrated gets its version. The schema is
  // looked at once per process and file: later calls only test that the file is still there.
  // A file the process may read but not write is opened read-only. A creation failure, or a
  // file that cannot be read, comes back together with the pool.
  errorutil::Result<std::shared_ptr<ConnectionPool>> Initialize();

  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
  const int busyTimeoutMs_;
  std::mutex openMutex_;
  std::shared_ptr<ConnectionPool> pool_;
};

// The store of this process: "AgentData.db" in the data directory.
Store& ProcessStore();

// Creates the nine tables and sets the schema version in one transaction; a failure rolls back
// what was done.
errorutil::Error SetupDBTables(ConnectionPool& pool);

// PRAGMA user_version = version.
errorutil::Error SetDBVersion(ConnectionPool& pool, int version);

}  // namespace databaseutil
