#include "databaseutil/managedapp_status.h"

#include "databaseutil/sqlite.h"

namespace databaseutil {

errorutil::Result<int64_t> ChangeManagedAppStatus(Store& store, const ManagedAppInfo& row, std::string_view status) {
  constexpr std::string_view kPrefix = "databaseutil.ChangeManagedAppStatus";
  auto [pool, openErr] = store.Initialize();
  if (openErr) return {0, errorutil::Wrap(kPrefix, openErr)};
  auto [connection, err] = pool->Acquire();
  if (err) return {0, errorutil::Wrap(kPrefix, err)};
  auto [stmt, prepErr] = Statement::Prepare(
      *connection, "UPDATE ManagedApps SET Status = ? WHERE PackageID = ? AND AppID = ? AND Status = ?");
  if (prepErr) return {0, errorutil::Errorf(kPrefix, "preparing the statement: {}", prepErr)};
  errorutil::Error bindErr = stmt.Bind(1, status);
  if (!bindErr) bindErr = stmt.Bind(2, row.PackageID);
  if (!bindErr) bindErr = stmt.Bind(3, row.AppID);
  if (!bindErr) bindErr = stmt.Bind(4, row.Status);
  if (bindErr) return {0, errorutil::Errorf(kPrefix, "binding the values: {}", bindErr)};
  if (auto execErr = stmt.Execute()) return {0, errorutil::Errorf(kPrefix, "executing the statement: {}", execErr)};
  return {sqlite3_changes64(connection->Handle()), {}};
}

errorutil::Result<int64_t> ChangeManagedAppStatus(const ManagedAppInfo& row, std::string_view status) {
  return ChangeManagedAppStatus(ProcessStore(), row, status);
}

}  // namespace databaseutil
