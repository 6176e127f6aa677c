#include "databaseutil/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/ownership.h"
#include "commonUtils/sysutil/safe_path.h"
#include "logger/trace.h"
#include "databaseutil/statements.h"
#include "logger/logger.h"

namespace databaseutil {
namespace {

// The store lives in a folder the service account may write, so root looks at it only through
// the root-safe helpers: no link anywhere in its path, only a regular file. The file itself is
// looked at from its folder, never opened (see Store::Initialize). Tells whether it is there.
errorutil::Result<bool> LookAtDatabaseFile(const sysutil::PathEntry& entry) {
  struct stat st {};
  if (fstatat(entry.folder.Fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {false, {}};
    return {false, errorutil::StepError("opening the database file", errno)};
  }
  if (!S_ISREG(st.st_mode)) {
    return {true, errorutil::Errorf("opening the database file", "{} is not a regular file", entry.name)};
  }
  return {true, {}};
}

// A new file is 0600 from its first byte whatever the process's file-mode creation mask, and
// belongs to the service account. It is made under a name of its own and linked into place only
// once its descriptor is closed, so no connection can be on it when that descriptor goes. Tells
// whether it was linked: when another process made the store meanwhile, its file stays.
errorutil::Result<bool> CreateDatabaseFile(const sysutil::PathEntry& entry, const std::string& path) {
  const std::string made = fmt::format(".{}.{}.new", entry.name, getpid());
  (void)unlinkat(entry.folder.Fd(), made.c_str(), 0);  // left by a killed process of this id
  auto [file, err] = sysutil::OpenFileAt(entry.folder, made, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (err) return {false, errorutil::Errorf("creating the database file", "{}", err)};
  if (fchmod(file.Fd(), 0600) != 0) err = errorutil::StepError("setting the database file mode", errno);
  if (!err) {
    filesystemutil::SetOwnershipOf(file.Fd(), path, nullptr);
    err = file.Close();
  }
  bool linked = false;
  if (!err) {
    linked = linkat(entry.folder.Fd(), made.c_str(), entry.folder.Fd(), entry.name.c_str(), 0) == 0;
    if (!linked && errno != EEXIST) err = errorutil::StepError("creating the database file", errno);
  }
  (void)unlinkat(entry.folder.Fd(), made.c_str(), 0);
  return {linked, err};
}

// A regular file at the path, looked at as root may and made when absent; tells whether it was
// made here.
errorutil::Result<bool> PrepareDatabaseFile(const std::string& path) {
  auto [entry, err] = sysutil::OpenParent(path);
  if (err) return {false, errorutil::Wrap("opening the database file", err)};
  auto [present, lookErr] = LookAtDatabaseFile(entry);
  if (lookErr || present) return {false, lookErr};
  auto [made, createErr] = CreateDatabaseFile(entry, path);
  if (createErr || made) return {made, createErr};
  return {false, LookAtDatabaseFile(entry).err};  // what the other process made
}

// What an existing file needs from this start.
enum class Completion { kNone, kTables, kVersion };

// The table definitions as the engine keeps them for a file made from the creation list.
std::vector<std::string> CreatedSchema() {
  constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";
  std::vector<std::string> definitions;
  for (std::string statement : CreationList()) {
    if (const size_t at = statement.find(kIfNotExists); at != std::string::npos) statement.erase(at, kIfNotExists.size());
    definitions.push_back(std::move(statement));
  }
  std::sort(definitions.begin(), definitions.end());
  return definitions;
}

// A file whose creation failed holds no table and no version: it gets its tables. A file that
// holds exactly this program's tables, version 0 and no record of a migration was made by a
// creation that set its version in a step of its own and was cut off before it: it gets its
// version. Anything else (an older program's file among them) is left to the migration.
errorutil::Result<Completion> NeededCompletion(Connection& connection) {
  auto [version, err] = FirstColumn(connection, "PRAGMA user_version");
  if (err || version != std::vector<std::string>{"0"}) return {Completion::kNone, err};
  auto [tables, tablesErr] = FirstColumn(connection, "SELECT sql FROM sqlite_schema WHERE type = 'table' ORDER BY sql");
  if (tablesErr) return {Completion::kNone, tablesErr};
  if (tables.empty()) return {Completion::kTables, {}};
  if (tables != CreatedSchema()) return {Completion::kNone, {}};
  auto [record, recordErr] = FirstColumn(connection, "SELECT 1 FROM GenericData WHERE Key = 'UpgradeStatus'");
  if (recordErr || !record.empty()) return {Completion::kNone, recordErr};
  return {Completion::kVersion, {}};
}

// Sets the version of a file cut off between its tables and its version, checking again under
// the write lock, so a migration running in another process meanwhile is never overridden.
errorutil::Error RepairVersion(ConnectionPool& pool) {
  auto [connection, err] = pool.Acquire();
  if (err) return err;
  if (auto beginErr = connection->Exec("BEGIN IMMEDIATE")) return beginErr;
  auto [needed, checkErr] = NeededCompletion(*connection);
  if (!checkErr && needed == Completion::kVersion) {
    checkErr = connection->Exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
  }
  if (!checkErr) checkErr = connection->Exec("COMMIT");
  if (checkErr) (void)connection->Exec("ROLLBACK");
  return checkErr;
}

}  // namespace

Store& ProcessStore() {
  static Store store(errorutil::JoinPath({configutil::DataDirectory(), kDatabaseFileName}));
  return store;
}

Store::Store(std::string path, int busyTimeoutMs) : path_(std::move(path)), busyTimeoutMs_(busyTimeoutMs) {}

// Nothing but the engine opens the database file or its journal. Closing any descriptor of a
// file drops every POSIX lock the process holds on it, the engine's own locks included: a
// descriptor opened here and closed while another connection of this process is inside a write
// transaction would let another process write the file at the same time and corrupt it. So the
// root-safe checks look at the file from its folder without opening it, a new file is linked into
// place only once its own descriptor is closed, and the engine opens it never through a link.
errorutil::Result<std::shared_ptr<ConnectionPool>> Store::Initialize() {
  std::lock_guard lock(openMutex_);
  // Once the pool is open a handle costs one existence test; the schema was checked then.
  if (pool_ && filesystemutil::Exists(path_)) return {pool_, {}};
  auto [made, err] = PrepareDatabaseFile(path_);
  if (err) return {pool_, errorutil::Wrap("initialize", err)};
  if (!pool_) {
    pool_ = std::make_shared<ConnectionPool>(path_, busyTimeoutMs_);
    logger::D("Connection to db established.");
  } else {
    pool_->Renew();  // the file was removed under the open connections
  }
  Completion needed = Completion::kTables;
  if (!made) {
    auto [connection, acquireErr] = pool_->Acquire();
    auto completion = acquireErr ? errorutil::Result<Completion>{Completion::kNone, acquireErr}
                                 : NeededCompletion(*connection);
    if (completion.err) return {pool_, errorutil::Errorf("initialize", "opening the pool: {}", completion.err)};
    needed = completion.value;
  }
  if (needed == Completion::kVersion) {
    if (auto repairErr = RepairVersion(*pool_)) {
      logger::E("initialize: {}", errorutil::Wrap("setting the schema version", repairErr));
    }
  }
  if (needed != Completion::kTables) return {pool_, {}};
  if (auto setupErr = SetupDBTables(*pool_)) return {pool_, errorutil::Wrap("initialize", setupErr)};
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
  // The version goes in with the tables: a file never holds this schema under another version.
  std::vector<std::string> statements(CreationList().begin(), CreationList().end());
  statements.push_back(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
  for (const std::string& statement : statements) {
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
