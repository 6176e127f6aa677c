#include "databaseutil/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/ownership.h"
#include "logger/trace.h"
#include "databaseutil/statements.h"
#include "logger/logger.h"

namespace databaseutil {
namespace {

// Made here rather than by the engine, so that it is 0600 from its first byte whatever the
// process's file-mode creation mask, and given to the service account. An existing file (made
// by another process meanwhile) is never truncated.
errorutil::Error CreateDatabaseFile(const std::string& path) {
  const sysutil::File file(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return errorutil::StepError("creating the database file", errno);
  if (fchmod(file.Fd(), 0600) != 0) return errorutil::StepError("setting the database file mode", errno);
  filesystemutil::SetOwnershipOf(file.Fd(), path, nullptr);
  return {};
}

// A file whose creation failed holds no table and no version; an older file always has tables.
errorutil::Result<bool> CreationUnfinished(ConnectionPool& pool) {
  auto [connection, err] = pool.Acquire();
  if (err) return {false, err};
  auto [stmt, prepErr] = Statement::Prepare(
      *connection, "SELECT (SELECT user_version FROM pragma_user_version) = 0 AND "
                   "NOT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table')");
  if (prepErr) return {false, prepErr};
  auto [row, stepErr] = stmt.Step();
  if (stepErr) return {false, stepErr};
  return {row && stmt.ColumnInt64(0) != 0, {}};
}

}  // namespace

Store& ProcessStore() {
  static Store store(errorutil::JoinPath({configutil::DataDirectory(), kDatabaseFileName}));
  return store;
}

Store::Store(std::string path) : path_(std::move(path)) {}

errorutil::Result<std::shared_ptr<ConnectionPool>> Store::Initialize() {
  std::lock_guard lock(openMutex_);
  const bool existed = filesystemutil::Exists(path_);
  if (!existed) {
    if (auto err = CreateDatabaseFile(path_)) return {pool_, errorutil::Wrap("initialize", err)};
  }
  bool create = !existed;
  if (!pool_) {
    pool_ = std::make_shared<ConnectionPool>(path_);
    logger::D("Connection to db established.");
    if (existed) {
      auto [unfinished, err] = CreationUnfinished(*pool_);
      if (err) return {pool_, errorutil::Errorf("initialize", "opening the pool: {}", err)};
      create = unfinished;
    }
  } else if (!existed) {
    pool_->Renew();  // the file was removed under the open connections
  }
  if (!create) return {pool_, {}};
  if (auto err = SetupDBTables(*pool_)) return {pool_, errorutil::Wrap("initialize", err)};
  if (auto err = SetDBVersion(*pool_, kSchemaVersion)) logger::E("initialize: {}", err);
  return {pool_, {}};
}

errorutil::Error SetupDBTables(ConnectionPool& pool) {
  // The exit line has no blank before "--", unlike the other traces.
  logger::D("databaseutil.setupDBTables ++");
  struct Exit {
    ~Exit() { logger::D("databaseutil.setupDBTables--"); }
  } exit;
  constexpr std::string_view kPrefix = "databaseutil.setupDBTables";
  auto [connection, err] = pool.Acquire();
  if (err) return errorutil::Errorf(kPrefix, "beginning the transaction: {}", err);
  // IMMEDIATE takes the write lock up front, so two processes creating the tables at once
  // wait for each other instead of failing on a lock upgrade.
  if (auto beginErr = connection->Exec("BEGIN IMMEDIATE")) {
    return errorutil::Errorf(kPrefix, "beginning the transaction: {}", beginErr);
  }
  for (const std::string& statement : CreationList()) {
    if (auto execErr = connection->Exec(statement)) {
      if (auto rollbackErr = connection->Exec("ROLLBACK")) logger::E("{}: {}", kPrefix, rollbackErr);
      return errorutil::Errorf(kPrefix, "executing the statement: {}", execErr);
    }
  }
  if (auto commitErr = connection->Exec("COMMIT")) {
    if (auto rollbackErr = connection->Exec("ROLLBACK")) logger::E("{}: {}", kPrefix, rollbackErr);
    return errorutil::Errorf(kPrefix, "committing the transaction: {}", commitErr);
  }
  return {};
}

errorutil::Error SetDBVersion(ConnectionPool& pool, int version) {
  const logger::Trace trace("DBMigrateHandler.setDBVersion");
  constexpr std::string_view kPrefix = "DBMigrator.setDBVersion";
  auto [connection, err] = pool.Acquire();
  if (err) return errorutil::Errorf(kPrefix, "preparing the statement: {}", err);
  auto [stmt, prepErr] = Statement::Prepare(*connection, fmt::format("PRAGMA user_version = {}", version));
  if (prepErr) return errorutil::Errorf(kPrefix, "preparing the statement: {}", prepErr);
  if (auto execErr = stmt.Execute()) return errorutil::Errorf(kPrefix, "executing the statement: {}", execErr);
  return {};
}

}  // namespace databaseutil
