#pragma once
// Table handles: every read and write of the store goes through a handle bound to one table.
// Make one with NewDBHandle, call Initialize, then use it. The key/value tables
// (AgentSettings, GenericData, FeatureFlag) take and give KeyValue; the record tables take and
// give their row record.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/dbtable.h"
#include "databaseutil/records.h"

namespace databaseutil {

// Text for AgentSettings and GenericData; an integer for FeatureFlag (a boolean is 0 or 1).
using Scalar = std::variant<std::string, int64_t>;

struct KeyValue {
  std::string key;
  Scalar value;
  bool operator==(const KeyValue&) const = default;
};

// A key/value pair or one row record; a handle only takes the kind of its own table.
using Record = std::variant<KeyValue, PayloadInfo, ProfileInfo, TaskInfo, SensorDef, DSMActionInfo, ManagedAppInfo>;

class IDBHandleFactory {
 public:
  virtual ~IDBHandleFactory() = default;

  // Closes the process-wide pool: every handle of the process fails from then on.
  virtual void Close() = 0;
  // Deletes every row whose key column equals key (ManagedApps: PackageID).
  virtual errorutil::Error Delete(const std::string& key) = 0;
  // Binds the handle to the process-wide pool, opening the store on first use.
  virtual errorutil::Error Initialize() = 0;
  // Key/value tables: AgentSettings and FeatureFlag replace an existing value, GenericData
  // refuses an existing key. Record tables: a new row. Another kind of record fails with
  // "invalid argument(s)".
  virtual errorutil::Error Insert(const Record& record) = 0;
  // The row of key (ManagedApps: by AppID); on failure the zero value of the table's kind.
  // A key that holds nothing fails with ErrNoRows or ErrNoValue, apart from a store failure.
  virtual errorutil::Result<Record> Read(const std::string& key) = 0;
  // Every row of a record table, in table order; the key/value tables refuse it.
  virtual errorutil::Result<std::vector<Record>> ReadAll() = 0;
  // Deletes every row of the table.
  virtual errorutil::Error Remove() = 0;
  // Writes the record over the row(s) with its key (ManagedApps: PackageID); no such row is
  // no error.
  virtual errorutil::Error Update(const Record& record) = 0;
};

extern const errorutil::Error ErrNoRows;   // "no rows in result set": the key is absent
extern const errorutil::Error ErrNoValue;  // "query did not return any value or value is null"

// A new unbound handle on the table; "databaseutil.NewDBHandle: invalid DB table N" outside 0-8.
errorutil::Result<std::unique_ptr<IDBHandleFactory>> NewDBHandle(DBTable table);

// Read with the result's type named: std::string or int64_t for the key/value tables, the
// row record for the others. A type that is not the table's is "invalid argument(s)".
template <typename T>
errorutil::Result<T> ReadAs(IDBHandleFactory& handle, const std::string& key) {
  auto [record, err] = handle.Read(key);
  const T* value = nullptr;
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, int64_t>) {
    if (const auto* pair = std::get_if<KeyValue>(&record)) value = std::get_if<T>(&pair->value);
  } else {
    value = std::get_if<T>(&record);
  }
  if (value == nullptr) return {T{}, err ? err : errorutil::Errorf("dbHandler.Read", "{}", errorutil::ErrInvalidArguments)};
  return {*value, err};
}

// ReadAll with the record type named; a type that is not the table's is "invalid argument(s)".
template <typename T>
errorutil::Result<std::vector<T>> ReadAllAs(IDBHandleFactory& handle) {
  auto [records, err] = handle.ReadAll();
  std::vector<T> rows;
  rows.reserve(records.size());
  for (auto& record : records) {
    auto* row = std::get_if<T>(&record);
    if (row == nullptr) return {{}, errorutil::Errorf("dbHandler.ReadAll", "{}", errorutil::ErrInvalidArguments)};
    rows.push_back(std::move(*row));
  }
  return {std::move(rows), err};
}

// The ProfilePayload rows of one profile, in table order; the handle is initialised here.
errorutil::Result<std::vector<PayloadInfo>> GetProfilePayloadList(IDBHandleFactory& handle,
                                                                   const std::string& profileID);

}  // namespace databaseutil
