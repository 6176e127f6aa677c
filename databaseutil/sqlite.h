#pragma once
// A thin RAII layer over the SQLite C API: one connection, one prepared statement, and the
// binding and reading of values by position. Error texts are the engine's messages.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace databaseutil {

class Connection {
 public:
  // Opens an existing database file (never creates one, never through a link), read-only when
  // writing it is refused, defensive and with an untrusted schema. A statement that finds the file
  // locked by another connection retries every millisecond for up to busyTimeoutMs: short
  // retries find the gaps between another process's back-to-back writes, where the engine's
  // growing sleeps could miss them all.
  static errorutil::Result<std::unique_ptr<Connection>> Open(const std::string& path, int busyTimeoutMs);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* Handle() const { return db_; }

  // True between BEGIN and its COMMIT or ROLLBACK.
  bool InTransaction() const;

  // Runs statements without parameters and without rows.
  errorutil::Error Exec(const std::string& sql);

 private:
  friend class Statement;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // The statements of this connection that are prepared and not in use, by their text.
  using Prepared = std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>>;

  Connection(sqlite3* db, int busyTimeoutMs) : db_(db), busyTimeout_(busyTimeoutMs) {}
  static int BusyWait(void* self, int attempt);

  sqlite3* db_;
  Prepared prepared_;
  const std::chrono::milliseconds busyTimeout_;
  std::chrono::steady_clock::time_point busySince_;
};

// A statement is prepared once per connection: when it is done with, it is reset and kept for
// the next use of the same text, which then costs no parsing. It must not outlive its connection.
class Statement {
 public:
  static errorutil::Result<Statement> Prepare(Connection& connection, std::string_view sql);

  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Parameters count from 1.
  errorutil::Error Bind(int index, std::string_view text);
  errorutil::Error Bind(int index, int64_t number);

  // Steps once: true with a row, false when done.
  errorutil::Result<bool> Step();
  // Steps to the end, discarding rows.
  errorutil::Error Execute();

  // Columns count from 0.
  int ColumnCount() const;
  int ColumnType(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
  std::string_view ColumnName(int column) const;
  std::string ColumnText(int column) const;
  int64_t ColumnInt64(int column) const;

 private:
  Statement(Connection* owner, Connection::Prepared::node_type entry)
      : stmt_(entry.mapped()), owner_(owner), entry_(std::move(entry)) {}
  errorutil::Error LastError() const;
  // Resets the statement and gives it back to its connection.
  void Finish();

  sqlite3_stmt* stmt_ = nullptr;
  Connection* owner_ = nullptr;
  Connection::Prepared::node_type entry_;
};

// Every row's first column as text.
errorutil::Result<std::vector<std::string>> FirstColumn(Connection& connection, std::string_view sql);

}  // namespace databaseutil
