#pragma once
// How each row record is bound to its table's statements and read back from a row, all from
// the record's field table: parameters follow the generated column lists, and columns are
// found by name, whatever their order in the table.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/dbtable.h"
#include "databaseutil/record_fields.h"
#include "databaseutil/records.h"
#include "databaseutil/sqlite.h"

namespace databaseutil {

// Binds parameters 1, 2, ... in order; the first failure is kept.
class Binder {
 public:
  explicit Binder(Statement& stmt) : stmt_(stmt) {}
  Binder& operator<<(std::string_view text);
  Binder& operator<<(int64_t number);
  errorutil::Error Done() const { return err_; }

 private:
  Statement& stmt_;
  int next_ = 1;
  errorutil::Error err_;
};

// Reads columns by name; a missing column, a NULL or a value of another kind is an error.
class Scanner {
 public:
  explicit Scanner(const Statement& stmt) : stmt_(stmt) {}
  Scanner& Read(std::string_view column, std::string& text);
  Scanner& Read(std::string_view column, int64_t& number);
  Scanner& Read(std::string_view column, int32_t& number);
  Scanner& Read(std::string_view column, bool& flag);
  errorutil::Error Done() const { return err_; }

 private:
  // The column's index when it holds a value of the wanted kind.
  int Find(std::string_view column, int wanted, std::string_view kind);
  const Statement& stmt_;
  errorutil::Error err_;
};

// Calls f with std::type_identity<Row> for the row record of a record table.
template <typename F>
auto WithRowType(DBTable table, F&& f) {
  switch (table) {
    case DBTable::ProfilePayload: return f(std::type_identity<PayloadInfo>{});
    case DBTable::Profile: return f(std::type_identity<ProfileInfo>{});
    case DBTable::TaskHistory: return f(std::type_identity<TaskInfo>{});
    case DBTable::Sensor: return f(std::type_identity<SensorDef>{});
    case DBTable::ActionStore: return f(std::type_identity<DSMActionInfo>{});
    default: return f(std::type_identity<ManagedAppInfo>{});
  }
}

// What a column holds; other fields (lists, objects) live in JSON only.
template <typename T>
inline constexpr bool IsColumnType = std::is_same_v<T, std::string> || std::is_same_v<T, int64_t> ||
                                     std::is_same_v<T, int32_t> || std::is_same_v<T, bool>;

template <typename Row>
class RowCodec {
  using Fields = RecordFields<Row>;
  using Encoded = typename Fields::Encoded;

  // Calls f(field, value) for each stored field, `value` the member of the record or of its
  // encoded form that the field names.
  template <typename R, typename E, typename F>
  static void EachColumn(R& row, E& encoded, F&& f) {
    std::apply([&](const auto&... field) { (Visit(field, row, encoded, f), ...); }, Fields::kFields);
  }
  template <typename Field, typename R, typename E, typename F>
  static void Visit(const Field& field, R& row, E& encoded, F& f) {
    if constexpr (IsColumnType<typename Field::ValueType>) {
      if (field.column.empty()) return;
      if constexpr (std::is_same_v<std::remove_const_t<R>, typename Field::OwnerType>) {
        f(field, row.*field.member);
      } else {
        f(field, encoded.*field.member);
      }
    }
  }

 public:
  static constexpr DBTable kTable = Fields::kTable;

  // The value of the column that reads select by.
  static const std::string& Key(const Row& row) {
    const std::string* key = nullptr;
    const Encoded encoded{};
    EachColumn(row, encoded, [&](const auto& field, const auto& value) {
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
        if (field.column == Fields::kKey && key == nullptr) key = &value;
      }
    });
    return *key;
  }

  // "INSERT INTO <table> (<columns>) VALUES(?, ...)"
  static std::string InsertStatement() {
    std::string columns;
    std::string values;
    const Row row{};
    const Encoded encoded{};
    EachColumn(row, encoded, [&](const auto& field, const auto&) {
      columns += (columns.empty() ? "" : ", ") + std::string(field.column);
      values += values.empty() ? "?" : ", ?";
    });
    return "INSERT INTO " + std::string(String(kTable)) + " (" + columns + ") VALUES(" + values + ")";
  }

  // "UPDATE <table> SET <column> = ?, ... WHERE <write key> = ?"
  static std::string UpdateStatement() {
    std::string set;
    const Row row{};
    const Encoded encoded{};
    EachColumn(row, encoded, [&](const auto& field, const auto&) {
      if (IsUpdated(field)) set += (set.empty() ? "" : ", ") + std::string(field.column) + " = ?";
    });
    return "UPDATE " + std::string(String(kTable)) + " SET " + set + " WHERE " + std::string(Fields::kWriteKey) +
           " = ?";
  }

  static std::string ReadOneStatement() {
    return "SELECT * FROM " + std::string(String(kTable)) + " WHERE " + std::string(Fields::kKey) + " = ?";
  }
  static std::string DeleteStatement() {
    return "DELETE FROM " + std::string(String(kTable)) + " WHERE " + std::string(Fields::kWriteKey) + " = ?";
  }

  static errorutil::Error BindInsert(Statement& stmt, const Row& row) {
    const Encoded encoded = Fields::Encode(row);
    Binder binder(stmt);
    EachColumn(row, encoded, [&](const auto&, const auto& value) { Bind(binder, value); });
    return binder.Done();
  }

  static errorutil::Error BindUpdate(Statement& stmt, const Row& row) {
    const Encoded encoded = Fields::Encode(row);
    Binder binder(stmt);
    EachColumn(row, encoded, [&](const auto& field, const auto& value) {
      if (IsUpdated(field)) Bind(binder, value);
    });
    EachColumn(row, encoded, [&](const auto& field, const auto& value) {
      if (field.column == Fields::kWriteKey) Bind(binder, value);
    });
    return binder.Done();
  }

  static errorutil::Error Scan(const Statement& stmt, Row& row) {
    Encoded encoded{};
    Scanner scanner(stmt);
    EachColumn(row, encoded, [&](const auto& field, auto& value) { scanner.Read(field.column, value); });
    if (errorutil::Error err = scanner.Done()) return err;
    Fields::Decode(encoded, row);
    return {};
  }

 private:
  template <typename Field>
  static bool IsUpdated(const Field& field) {
    return field.updated && field.column != Fields::kWriteKey;
  }
  template <typename T>
  static void Bind(Binder& binder, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      binder << std::string_view(value);
    } else {
      binder << static_cast<int64_t>(value);
    }
  }
};

}  // namespace databaseutil
