/*
 * Reads and writes the records of one database table through connections leased from a shared
 * pool. Initialize has to succeed first, because every operation goes through Borrow, which
 * reports an error while there is no pool. Tables come in two shapes: key/value tables, handled
 * directly as KeyValue, and tables with a row type of their own, dispatched through WithRowType to
 * the matching RowCodec. Failures come back as errors prefixed with the operation's name.
 */
#include "databaseutil/db_handler.h"

#include <type_traits>

#include "databaseutil/row_codec.h"
#include "databaseutil/statements.h"
#include "logger/logger.h"

namespace databaseutil {

// No row has the key. ErrNoValue below is for a row that exists but holds nothing usable, and for
// a ReadAll that finds no rows.
const errorutil::Error ErrNoRows("no rows in result set");
const errorutil::Error ErrNoValue("query did not return any value or value is null");

namespace {

bool HoldsText(DBTable table) { return table == DBTable::AgentSettings || table == DBTable::GenericData; }
// Decides which way a record is handled: in this file WithRowType is used only for tables where
// this is false.
bool IsKeyValue(DBTable table) { return HoldsText(table) || table == DBTable::FeatureFlag; }

// The zero value of what the table holds.
Record ZeroOf(DBTable table) {
  if (HoldsText(table)) return KeyValue{{}, std::string()};
  if (table == DBTable::FeatureFlag) return KeyValue{{}, int64_t{0}};
  // The lambda receives a tag whose nested type names the row. Wrapping the result in Record gives
  // every row type the same return type.
  return WithRowType(table, [](auto type) { return Record(typename decltype(type)::type{}); });
}

// True when the record is of the kind the table stores.
bool Fits(DBTable table, const Record& record) {
  if (IsKeyValue(table)) {
    const auto* pair = std::get_if<KeyValue>(&record);
    // The record must hold a string exactly when the table holds text: a string for FeatureFlag
    // compares true with false and is rejected.
    return pair != nullptr && std::holds_alternative<std::string>(pair->value) == HoldsText(table);
  }
  return WithRowType(table, [&](auto type) { return std::holds_alternative<typename decltype(type)::type>(record); });
}

// The visit picks the Bind overload for whichever type the scalar holds at the moment.
errorutil::Error BindScalar(Statement& stmt, int index, const Scalar& value) {
  return std::visit([&](const auto& v) { return stmt.Bind(index, v); }, value);
}


errorutil::Error InvalidTable(DBTable table) {
  return errorutil::Errorf("databaseutil.NewDBHandle", "invalid DB table {}", static_cast<int>(table));
}

}  // namespace

errorutil::Result<std::unique_ptr<IDBHandleFactory>> NewDBHandle(DBTable table, Store& store) {
  if (!IsValid(table)) return {nullptr, InvalidTable(table)};
  return {std::make_unique<dbHandler>(table, store), {}};
}

errorutil::Result<std::unique_ptr<IDBHandleFactory>> NewDBHandle(DBTable table) {
  // Checked before ProcessStore is called, so an invalid table never reaches the process-wide
  // store.
  if (!IsValid(table)) return {nullptr, InvalidTable(table)};
  return NewDBHandle(table, ProcessStore());
}

errorutil::Error dbHandler::Initialize() {
  // Held for the whole set-up, so of two simultaneous calls the second waits, finds the pool and
  // returns.
  std::lock_guard lock(bindMutex_);
  if (pool_) return {};
  auto [pool, err] = store_.Initialize();
  pool_ = pool;
  if (err) return errorutil::Wrap("dbHandler.Initialize", err);
  pool_->SetLimits(PoolLimits{});
  return {};
}

errorutil::Result<ConnectionPool::Lease> dbHandler::Borrow(std::string_view prefix, Access access) {
  // The pointer is copied under the lock and used outside it, so acquiring a connection does not
  // hold up other callers at the mutex. The copy also keeps the pool alive meanwhile.
  std::shared_ptr<ConnectionPool> pool;
  {
    std::lock_guard lock(bindMutex_);
    pool = pool_;
  }
  if (!pool) return {{}, errorutil::Errorf(prefix, "the handle is not initialized")};
  auto [lease, err] = access == Access::Write ? pool->AcquireForWrite() : pool->Acquire();
  if (err) return {{}, errorutil::Wrap(prefix, err)};
  return {std::move(lease), {}};
}

void dbHandler::Close() {
  std::shared_ptr<ConnectionPool> pool;
  {
    std::lock_guard lock(bindMutex_);
    pool = pool_;
  }
  if (!pool) return;
  // Close returns nothing, so a failure can only be logged. Without a pool there is nothing to do.
  if (auto err = pool->Close()) logger::E("Close: {}", err);
}

errorutil::Error dbHandler::Insert(const Record& record) { return WriteRecord(Write::Insert, record); }

errorutil::Error dbHandler::Update(const Record& record) { return WriteRecord(Write::Update, record); }

// Shared by Insert and Update, which differ in the statement, the order of the parameters and the
// error prefix.
errorutil::Error dbHandler::WriteRecord(Write kind, const Record& record) {
  const std::string_view prefix = kind == Write::Insert ? "dbHandler.Insert" : "dbHandler.Update";
  // Comes first, so a record of the wrong kind takes no connection, and the std::get below cannot
  // throw.
  if (!Fits(table_, record)) return errorutil::Errorf(prefix, "{}", errorutil::ErrInvalidArguments);
  auto [connection, err] = Borrow(prefix, Access::Write);
  if (err) return err;
  const TableStatements& statements = StatementsOf(table_);
  // Declared after the lease, so it is destroyed before the lease is, while the connection is
  // still held.
  auto [stmt, prepErr] = Statement::Prepare(*connection, kind == Write::Insert ? statements.insert : statements.update);
  if (prepErr) return errorutil::Errorf(prefix, "preparing the statement: {}", prepErr);
  errorutil::Error bindErr;
  if (const auto* pair = std::get_if<KeyValue>(&record)) {
    // Insert takes (key, value), update (value, key).
    const int keyIndex = kind == Write::Insert ? 1 : 2;
    bindErr = stmt.Bind(keyIndex, pair->key);
    // The two positions add up to 3: insert binds the key at 1 and the value at 2, update the key
    // at 2 and the value at 1.
    if (!bindErr) bindErr = BindScalar(stmt, 3 - keyIndex, pair->value);
  } else {
    bindErr = WithRowType(table_, [&](auto type) {
      using Row = typename decltype(type)::type;
      const Row& row = std::get<Row>(record);
      return kind == Write::Insert ? RowCodec<Row>::BindInsert(stmt, row) : RowCodec<Row>::BindUpdate(stmt, row);
    });
  }
  if (bindErr) return errorutil::Errorf(prefix, "binding the values: {}", bindErr);
  if (auto execErr = stmt.Execute()) return errorutil::Errorf(prefix, "executing the statement: {}", execErr);
  return {};
}

// Looks up one record by key. Every failure still carries the table's zero value, so the Record
// holds the right alternative even beside an error.
errorutil::Result<Record> dbHandler::Read(const std::string& key) {
  constexpr std::string_view kPrefix = "dbHandler.Read";
  const auto fail = [&](const errorutil::Error& err) { return errorutil::Result<Record>{ZeroOf(table_), err}; };
  if (key.empty()) return fail(errorutil::Errorf(kPrefix, "parameter empty"));
  auto [connection, err] = Borrow(kPrefix);
  if (err) return fail(err);
  auto [stmt, prepErr] = Statement::Prepare(*connection, StatementsOf(table_).readOne);
  if (prepErr) return fail(errorutil::Wrap(kPrefix, prepErr));
  if (auto bindErr = stmt.Bind(1, key)) return fail(errorutil::Wrap(kPrefix, bindErr));
  auto [row, stepErr] = stmt.Step();
  if (stepErr) return fail(errorutil::Wrap(kPrefix, stepErr));
  // A step that neither fails nor yields a row means that the key is not there.
  if (!row) return fail(errorutil::Wrap(kPrefix, ErrNoRows));

  if (HoldsText(table_)) {
    // Null and empty text are both reported as ErrNoValue, so a successful read of a text table
    // never returns an empty string.
    if (stmt.ColumnType(1) == SQLITE_NULL) return fail(errorutil::Wrap(kPrefix, ErrNoValue));
    std::string value = stmt.ColumnText(1);
    if (value.empty()) return fail(errorutil::Wrap(kPrefix, ErrNoValue));
    return {KeyValue{key, std::move(value)}, {}};
  }
  if (table_ == DBTable::FeatureFlag) {
    int64_t value = 0;
    // Unlike empty text, a flag of 0 is a proper value and is returned without error.
    if (auto scanErr = Scanner(stmt).Read("Value", value).Done()) return fail(errorutil::Wrap(kPrefix, scanErr));
    return {KeyValue{key, value}, {}};
  }
  return WithRowType(table_, [&](auto type) -> errorutil::Result<Record> {
    using Row = typename decltype(type)::type;
    Row record;
    if (auto scanErr = RowCodec<Row>::Scan(stmt, record)) return fail(errorutil::Wrap(kPrefix, scanErr));
    // A row that scans but has an empty key counts as having no value.
    if (RowCodec<Row>::Key(record).empty()) return fail(errorutil::Wrap(kPrefix, ErrNoValue));
    return {std::move(record), {}};
  });
}

// All or nothing: an error at any row drops the records gathered so far.
errorutil::Result<std::vector<Record>> dbHandler::ReadAll() {
  constexpr std::string_view kPrefix = "dbHandler.ReadAll";
  auto [connection, err] = Borrow(kPrefix);
  if (err) return {{}, err};
  auto [stmt, prepErr] = Statement::Prepare(*connection, StatementsOf(table_).readAll);
  if (prepErr) return {{}, errorutil::Errorf(kPrefix, "running the query: {}", prepErr)};
  if (IsKeyValue(table_)) {
    return {{}, errorutil::Errorf(kPrefix, "read allnot supported for agent settings/generic/feature flag data")};
  }
  std::vector<Record> records;
  for (;;) {
    auto [row, stepErr] = stmt.Step();
    if (stepErr) return {{}, errorutil::Errorf(kPrefix, "row error: {}", stepErr)};
    if (!row) break;
    auto scanErr = WithRowType(table_, [&](auto type) {
      using Row = typename decltype(type)::type;
      Row record;
      auto e = RowCodec<Row>::Scan(stmt, record);
      // Added only after a clean scan, so no half-filled row enters the list.
      if (!e) records.emplace_back(std::move(record));
      return e;
    });
    if (scanErr) return {{}, errorutil::Errorf(kPrefix, "converting the row: {}", scanErr)};
  }
  // An empty table is an error here, not an empty list.
  if (records.empty()) return {{}, errorutil::Wrap(kPrefix, ErrNoValue)};
  return {std::move(records), {}};
}

// Runs a statement that returns no rows. A null key means that the statement has no parameter to
// bind; otherwise the key is bound as the first one.
errorutil::Error dbHandler::ExecuteOne(std::string_view prefix, const std::string& sql, const std::string* key) {
  auto [connection, err] = Borrow(prefix, Access::Write);
  if (err) return err;
  auto [stmt, prepErr] = Statement::Prepare(*connection, sql);
  if (prepErr) return errorutil::Errorf(prefix, "preparing the statement: {}", prepErr);
  if (key != nullptr) {
    if (auto bindErr = stmt.Bind(1, *key)) return errorutil::Errorf(prefix, "binding the values: {}", bindErr);
  }
  if (auto execErr = stmt.Execute()) return errorutil::Errorf(prefix, "executing the statement: {}", execErr);
  return {};
}

errorutil::Error dbHandler::Delete(const std::string& key) {
  // Refused before a connection is borrowed, just as in Read.
  if (key.empty()) return errorutil::Errorf("dbHandler.Delete", "parameter empty");
  return ExecuteOne("dbHandler.Delete", StatementsOf(table_).deleteOne, &key);
}

// Passes no key, since the statement covers the table and not a single record.
errorutil::Error dbHandler::Remove() { return ExecuteOne("dbHandler.Remove", RemoveAllStatement(table_), nullptr); }

}  // namespace databaseutil
