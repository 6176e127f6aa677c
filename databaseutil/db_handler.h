#pragma once
// The handle implementation, bound to a given store (the process store for NewDBHandle).

#include <memory>
#include <mutex>

#include "databaseutil/handle.h"
#include "databaseutil/pool.h"
#include "databaseutil/store.h"

namespace databaseutil {

class dbHandler final : public IDBHandleFactory {
 public:
  dbHandler(DBTable table, Store& store) : table_(table), store_(store) {}

  void Close() override;
  errorutil::Error Delete(const std::string& key) override;
  errorutil::Error Initialize() override;
  errorutil::Error Insert(const Record& record) override;
  errorutil::Result<Record> Read(const std::string& key) override;
  errorutil::Result<std::vector<Record>> ReadAll() override;
  errorutil::Error Remove() override;
  errorutil::Error Update(const Record& record) override;

 private:
  enum class Write { Insert, Update };
  errorutil::Error WriteRecord(Write kind, const Record& record);
  enum class Access { Read, Write };
  errorutil::Result<ConnectionPool::Lease> Borrow(std::string_view prefix, Access access = Access::Read);
  errorutil::Error ExecuteOne(std::string_view prefix, const std::string& sql, const std::string* key);

  const DBTable table_;
  Store& store_;
  std::mutex bindMutex_;  // a bound handle may be shared by several tasks
  std::shared_ptr<ConnectionPool> pool_;
};

// A handle on the table of the given store; "invalid DB table N" outside 0-8.
errorutil::Result<std::unique_ptr<IDBHandleFactory>> NewDBHandle(DBTable table, Store& store);

}  // namespace databaseutil
