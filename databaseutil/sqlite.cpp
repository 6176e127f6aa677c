/*
 * Wraps an SQLite connection and its prepared statements so that destructors release the handles
 * and failures come back as error values. Prepare takes a kept statement out of the connection's
 * map, or parses the text when none is there; the caller binds, steps and reads columns, and
 * Finish hands the statement back. While in use, a handle belongs to its Statement and not to the
 * map, so two users of the same text get separate handles.
 */
#include "databaseutil/sqlite.h"

#include <thread>
#include <utility>

#include "commonUtils/errorutil/system.h"

namespace databaseutil {
namespace {

errorutil::Error EngineError(sqlite3* db) { return errorutil::Error(sqlite3_errmsg(db)); }

}  // namespace

errorutil::Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path,
                                                                int busyTimeoutMs) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves out the engine's lock on the connection, and the statement map has none either,
  // so one connection must be used by one thread at a time.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The engine's text does not say why the system refused the file.
    if (const int errnum = db != nullptr ? sqlite3_system_errno(db) : 0; errnum != 0) {
      text += ": " + errorutil::SystemErrorText(errnum);
    }
    errorutil::Error err(text);
    // A failed open can still yield a handle that has to be closed. The error text is copied first
    // because it lives in that handle; closing null does nothing.
    sqlite3_close_v2(db);
    return {nullptr, err};
  }
  // The file may come from another account: its schema runs no function or virtual table that
  // could act or leak beyond the file, and no statement can corrupt it on purpose.
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
      sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK) {
    errorutil::Error err(sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    return {nullptr, err};
  }
  std::unique_ptr<Connection> connection(new Connection(db, busyTimeoutMs));
  // The handler keeps this raw address. Moving the unique_ptr out does not move the Connection, so
  // the address holds until the destructor closes the handle.
  sqlite3_busy_handler(db, &Connection::BusyWait, connection.get());
  return {std::move(connection), {}};
}

int Connection::BusyWait(void* self, int attempt) {
  auto* connection = static_cast<Connection*>(self);
  const auto now = std::chrono::steady_clock::now();
  // The engine counts attempts from 0 for each lock it waits on, so the clock restarts with each
  // wait. Returning 0 gives up and 1 tries again; with a timeout of 0 the first call already gives
  // up.
  if (attempt == 0) connection->busySince_ = now;
  if (now - connection->busySince_ >= connection->busyTimeout_) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

Connection::~Connection() {
  // Only idle statements are in the map. One left unfinalized would keep the engine's connection
  // open after sqlite3_close_v2.
  for (const auto& [text, stmt] : prepared_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

bool Connection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

errorutil::Error Connection::Exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return EngineError(db_);
  return {};
}

errorutil::Result<Statement> Statement::Prepare(Connection& connection, std::string_view sql) {
  Connection::Prepared& prepared = connection.prepared_;
  // Taking the node out moves text and handle together. A second Prepare of the same text
  // meanwhile finds nothing and parses its own handle.
  if (auto kept = prepared.find(sql); kept != prepared.end()) return {Statement(&connection, prepared.extract(kept)), {}};
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(connection.Handle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    return {Statement(), EngineError(connection.Handle())};
  }
  Connection::Prepared entry;
  // A node can only come from a map, so a temporary one creates it; new and kept statements then
  // look alike to Finish.
  return {Statement(&connection, entry.extract(entry.emplace(sql, stmt).first)), {}};
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      owner_(std::exchange(other.owner_, nullptr)),
      entry_(std::move(other.entry_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The handle held so far goes back to its connection before the other's is taken over;
    // overwriting it would leak it.
    Finish();
    stmt_ = std::exchange(other.stmt_, nullptr);
    owner_ = std::exchange(other.owner_, nullptr);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

Statement::~Statement() { Finish(); }

void Statement::Finish() {
  if (stmt_ == nullptr) return;
  // A connection keeps a bounded number; a second statement of the same text goes.
  constexpr size_t kKeptPerConnection = 32;
  // Clearing stmt_ makes a second Finish do nothing, as for a moved-from statement.
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  sqlite3_reset(stmt);
  // A reset keeps the bound values, so they are cleared separately and do not carry over to the
  // next use.
  sqlite3_clear_bindings(stmt);
  Connection* owner = std::exchange(owner_, nullptr);
  // With 32 statements kept, or one of the same text already there, the handle is not taken in and
  // is finalized below.
  if (owner->prepared_.size() < kKeptPerConnection && owner->prepared_.insert(std::move(entry_)).inserted) return;
  sqlite3_finalize(stmt);
}

errorutil::Error Statement::LastError() const { return EngineError(sqlite3_db_handle(stmt_)); }

errorutil::Error Statement::Bind(int index, std::string_view text) {
  // A null pointer would bind NULL; empty text stays empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes the engine copy the text, so the caller's buffer may go before the
  // statement is stepped.
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return LastError();
  }
  return {};
}

errorutil::Error Statement::Bind(int index, int64_t number) {
  if (sqlite3_bind_int64(stmt_, index, number) != SQLITE_OK) return LastError();
  return {};
}

errorutil::Result<bool> Statement::Step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return {true, {}};
    case SQLITE_DONE: return {false, {}};
    default: return {false, LastError()};
  }
}

errorutil::Error Statement::Execute() {
  for (;;) {
    auto [row, err] = Step();
    if (err || !row) return err;
  }
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

int Statement::ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }

std::string_view Statement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

std::string Statement::ColumnText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  // The byte count is asked for after the text, since fetching text may convert the value and
  // change its size. Using the count keeps embedded zero bytes.
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int64_t Statement::ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

errorutil::Result<std::vector<std::string>> FirstColumn(Connection& connection, std::string_view sql) {
  auto [stmt, err] = Statement::Prepare(connection, sql);
  std::vector<std::string> values;
  // A failed Prepare skips the loop. When a step fails, the rows read before it are returned along
  // with the error.
  for (bool row = !err; row;) {
    auto step = stmt.Step();
    row = step.value;
    err = step.err;
    if (row) values.push_back(stmt.ColumnText(0));
  }
  return {std::move(values), err};
}

}  // namespace databaseutil
