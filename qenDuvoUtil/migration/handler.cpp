/*
 * Carries out the single steps of a database migration: reading and setting the schema version,
 * recording agent versions, moving the settings profile to its new ID, and rebuilding or dropping
 * tables. A caller runs initialize first, since the other methods use the pool it stores without
 * checking it. Most steps go through execute or readRow, which take a connection for one
 * statement; alterActionStore holds one connection itself because its statements form a
 * transaction.
 */
#include <charconv>
#include <cstdlib>
#include <variant>
#include <vector>

#include "databaseutil/dbtable.h"
#include "databaseutil/handle.h"
#include "databaseutil/sqlite.h"
#include "databaseutil/statements.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoUtil/migration/migrate.h"

namespace databaseutil {
namespace {

using Value = std::variant<std::string_view, int64_t>;

// One statement with its parameters, on a connection of its own; a failure is the step that
// failed and the engine's text.
errorutil::Error execute(ConnectionPool& pool, std::string_view sql, std::initializer_list<Value> values = {}) {
  // The statement is declared after the connection and so is destroyed first, while the connection
  // it was prepared on is still held.
  auto [connection, err] = pool.Acquire();
  if (err) return errorutil::Wrap("preparing the statement", err);
  auto [stmt, prepErr] = Statement::Prepare(*connection, sql);
  if (prepErr) return errorutil::Wrap("preparing the statement", prepErr);
  // SQLite numbers its parameters from 1, so the order of the values must match the question marks
  // in the SQL.
  int index = 1;
  for (const Value& value : values) {
    errorutil::Error bindErr =
        std::visit([&stmt, index](auto v) { return stmt.Bind(index, v); }, value);
    if (bindErr) return errorutil::Wrap("executing the statement", bindErr);
    ++index;
  }
  if (auto execErr = stmt.Execute()) return errorutil::Wrap("executing the statement", execErr);
  return {};
}

// The columns of the one row that `sql` finds for `key`, as text.
errorutil::Result<std::vector<std::string>> readRow(ConnectionPool& pool, std::string_view sql,
                                                    std::string_view key) {
  auto [connection, err] = pool.Acquire();
  if (err) return {{}, errorutil::Wrap("reading the row", err)};
  auto [stmt, prepErr] = Statement::Prepare(*connection, sql);
  if (prepErr) return {{}, errorutil::Wrap("reading the row", prepErr)};
  if (!key.empty()) {
    if (auto bindErr = stmt.Bind(1, key)) return {{}, errorutil::Wrap("reading the row", bindErr)};
  }
  auto [row, stepErr] = stmt.Step();
  if (stepErr) return {{}, errorutil::Wrap("reading the row", stepErr)};
  // No row is an error here, so callers can index the columns without checking for an empty
  // result.
  if (!row) return {{}, errorutil::Wrap("reading the row", databaseutil::ErrNoRows)};
  std::vector<std::string> columns;
  for (int i = 0; i < stmt.ColumnCount(); ++i) columns.push_back(stmt.ColumnText(i));
  return {std::move(columns), {}};
}

}  // namespace

errorutil::Error DBMigrateHandler::initialize() {
  const logger::Trace trace("DBMigrateHandler.initialize");
  // Makes a repeated call harmless: an existing pool is kept.
  if (pool_) return {};
  auto [pool, err] = store_.Initialize();
  pool_ = std::move(pool);
  if (err) return errorutil::Wrap("DBMigrateHandler.initialize", err);
  pool_->SetLimits(PoolLimits{});
  return {};
}

errorutil::Result<int> DBMigrateHandler::getDBVersion() {
  const logger::Trace trace("DBMigrateHandler.getDBVersion");
  auto [row, err] = readRow(*pool_, "PRAGMA user_version", "");
  if (err) {
    logger::E("DBMigrateHandler.getDBVersion: {}", err);
    return {0, err};
  }
  const std::string& text = row.at(0);
  if (text.empty()) return {0, errorutil::Errorf("DBMigrator.getDBVersion", "empty return value")};
  int version = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
  // Text that is not entirely a number counts as version 0 without an error: "12" gives 12, but
  // "12x" stops before the end and gives 0. Empty text is reported as an error above.
  if (ec != std::errc() || end != text.data() + text.size()) return {0, {}};
  return {version, {}};
}

errorutil::Error DBMigrateHandler::setDBVersion(int version) { return SetDBVersion(*pool_, version); }

errorutil::Error DBMigrateHandler::setupDBTables() { return SetupDBTables(*pool_); }

errorutil::Result<std::string> DBMigrateHandler::getAgentVersion() {
  const logger::Trace trace("DBMigrateHandler.getAgentVersion");
  auto [row, err] = readRow(*pool_, StatementsOf(DBTable::GenericData).readOne, "Version");
  if (err) return {{}, errorutil::Wrap("DBMigrateHandler.getAgentVersion", err)};
  // The second column is the value; the first is the key that was searched for.
  return {row.at(1), {}};
}

errorutil::Error DBMigrateHandler::updateAgentVersion(const std::string& version) {
  const logger::Trace trace("DBMigrateHandler.updateAgentVersion");
  constexpr std::string_view kPrefix = "DBMigrateHandler.updateAgentVersion";
  if (version.empty()) return errorutil::Errorf(kPrefix, "empty agent version provided");
  // The new value is bound first and the key second, following the order of the update statement's
  // parameters.
  return errorutil::Wrap(kPrefix, execute(*pool_, StatementsOf(DBTable::GenericData).update, {version, "Version"}));
}

// Records the step from the stored version to the new one. It must run before updateAgentVersion:
// afterwards both versions are equal and nothing would be recorded.
errorutil::Error DBMigrateHandler::setAgentUpgradeStatus(const std::string& version) {
  const logger::Trace trace("DBMigrateHandler.setAgentUpgradeStatus");
  constexpr std::string_view kPrefix = "DBMigrateHandler.setAgentUpgradeStatus";
  if (version.empty()) return errorutil::Errorf(kPrefix, "empty agent version provided");
  auto [previous, err] = getAgentVersion();
  if (err) return errorutil::Wrap(kPrefix, err);
  if (previous == version) return {};
  // The update branch lets a later upgrade replace the status of an earlier one under the same
  // key. The table name is formatted in because SQL can't bind a name as a parameter.
  static const std::string kUpsert = fmt::format(
      "INSERT INTO {} (Key , Value) VALUES(?, ?) ON CONFLICT (Key) DO UPDATE SET Value = Excluded.Value",
      String(DBTable::GenericData));
  // For example, a stored "1.0" and a new "1.1" give "1.0:1.1".
  const std::string status = fmt::format("{}:{}", previous, version);
  return errorutil::Wrap(kPrefix, execute(*pool_, kUpsert, {"UpgradeStatus", status}));
}

errorutil::Result<ProfileInfo> DBMigrateHandler::getAgentSettingsProfile() {
  const logger::Trace trace("DBMigrateHandler.getAgentSettingsProfile");
  // Read by position: ID, Name, Version, AllowRemoval, UUID.
  auto [row, err] = readRow(*pool_, StatementsOf(DBTable::Profile).readOne, kFormerAgentSettingsID);
  if (err) return {{}, errorutil::Wrap("DBMigrateHandler.getAgentSettingsProfile", err)};
  ProfileInfo profile;
  profile.ID = row[0];
  profile.Name = row[1];
  // Text that does not start with a number becomes version 0, with no error.
  profile.Version = static_cast<int32_t>(std::strtol(row[2].c_str(), nullptr, 10));
  profile.AllowRemoval = row[3] == "1";
  profile.UUID = row[4];
  return {std::move(profile), {}};
}

// Moves the profile row from the former ID to the current one. Name, version and the removal flag
// are written back as read, while both ID and UUID take the new ID, so the UUID that was read is
// dropped. If the former row is absent, the read fails and nothing is updated.
errorutil::Error DBMigrateHandler::updateAgentSettingID() {
  auto [profile, err] = getAgentSettingsProfile();
  if (err) return err;
  static const std::string kMove = fmt::format(
      "UPDATE {} SET ID = ?, Name = ?, Version = ?, AllowRemoval = ?, UUID = ? WHERE ID = ?", String(DBTable::Profile));
  return errorutil::Wrap("DBMigrateHandler.updateAgentSettingID",
                         execute(*pool_, kMove,
                                 {kAgentSettingsID, profile.Name, int64_t{profile.Version},
                                  int64_t{profile.AllowRemoval ? 1 : 0}, kAgentSettingsID, kFormerAgentSettingsID}));
}

// Rebuilds the table empty, in its current layout; the rows it held are lost. Calling execute for
// each statement would not do, because a transaction belongs to one connection and execute
// acquires its own.
errorutil::Error DBMigrateHandler::alterActionStore() {
  constexpr std::string_view kPrefix = "DBMigrateHandler.alterActionStore";
  auto [connection, err] = pool_->Acquire();
  if (err) return errorutil::Errorf(kPrefix, "beginning the transaction: {}", err);
  if (auto beginErr = connection->Exec("BEGIN")) {
    return errorutil::Errorf(kPrefix, "beginning the transaction: {}", beginErr);
  }
  // The drop has to come first, as the new table takes the same name. If the creation then fails,
  // the rollback brings the old table back with its rows.
  for (const std::string& statement :
       {"DROP TABLE " + std::string(String(DBTable::ActionStore)), CreationStatement(DBTable::ActionStore)}) {
    if (auto execErr = connection->Exec(statement)) {
      if (auto rollbackErr = connection->Exec("ROLLBACK")) {
        // A failed rollback is only logged; the caller gets the error that caused it.
        logger::E("{}: executing the statement: {}: {}", kPrefix, execErr, rollbackErr);
      }
      return errorutil::Errorf(kPrefix, "executing the statement: {}", execErr);
    }
  }
  // SQLite can leave the transaction open when a commit fails, so it is rolled back before the
  // connection is given up.
  if (auto commitErr = connection->Exec("COMMIT")) {
    (void)connection->Exec("ROLLBACK");
    return errorutil::Errorf(kPrefix, "committing the transaction: {}", commitErr);
  }
  return {};
}

errorutil::Error DBMigrateHandler::dropCertificatesTable() {
  // Without IF EXISTS, a table that is already gone makes this step fail.
  return errorutil::Wrap("DBMigrateHandler.dropCertificatesTable", execute(*pool_, "DROP TABLE Certificates"));
}

}  // namespace databaseutil
