/*
 * Changes ManagedApps rows by optimistic locking: the values seen at the earlier read are part of
 * the UPDATE's WHERE clause, so the comparison and the write are one statement with no gap between
 * them. Both public operations supply only a SET clause and a function that binds its values; the
 * shared helper borrows the connection, binds the comparison values after them and counts the
 * rows. A count of 0 is a success without an error, so callers must look at the number as well.
 */
#include "databaseutil/managedapp_status.h"

#include <functional>

#include "databaseutil/sqlite.h"

namespace databaseutil {
namespace {

// These three placeholders come after those of the SET clause: 2 to 4 for a status change, 12 to
// 14 for a whole row with its eleven columns.
constexpr std::string_view kUnchanged = " WHERE PackageID = ? AND AppID = ? AND Status = ?";

// Runs "UPDATE ManagedApps SET <set>" on the rows still as `asRead` was: `bindSet` binds the
// values of <set> from index 1 and returns how many it bound.
errorutil::Result<int64_t> UpdateIfUnchanged(Store& store, std::string_view prefix, std::string_view set,
                                             const ManagedAppInfo& asRead,
                                             const std::function<errorutil::Result<int>(Statement&)>& bindSet) {
  auto [pool, openErr] = store.Initialize();
  if (openErr) return {0, errorutil::Wrap(prefix, openErr)};
  // The lease is held until the function returns, and the statement, declared later, is destroyed
  // before the connection goes back to the pool.
  auto [connection, err] = pool->AcquireForWrite();
  if (err) return {0, errorutil::Wrap(prefix, err)};
  const std::string sql = "UPDATE ManagedApps SET " + std::string(set) + std::string(kUnchanged);
  auto [stmt, prepErr] = Statement::Prepare(*connection, sql);
  if (prepErr) return {0, errorutil::Errorf(prefix, "preparing the statement: {}", prepErr)};
  auto [bound, bindErr] = bindSet(stmt);
  // Each step runs only if the ones before it succeeded, so the first failure is the one reported.
  if (!bindErr) bindErr = stmt.Bind(bound + 1, asRead.PackageID);
  if (!bindErr) bindErr = stmt.Bind(bound + 2, asRead.AppID);
  if (!bindErr) bindErr = stmt.Bind(bound + 3, asRead.Status);
  if (bindErr) return {0, errorutil::Errorf(prefix, "binding the values: {}", bindErr)};
  if (auto execErr = stmt.Execute()) return {0, errorutil::Errorf(prefix, "executing the statement: {}", execErr)};
  // SQLite keeps this count per connection, so it is read before another borrower can run a
  // statement there. Matching rows count even if the new values equal the old.
  return {sqlite3_changes64(connection->Handle()), {}};
}

}  // namespace

errorutil::Result<int64_t> ChangeManagedAppStatus(Store& store, const ManagedAppInfo& row, std::string_view status) {
  return UpdateIfUnchanged(store, "databaseutil.ChangeManagedAppStatus", "Status = ?", row,
                           [&](Statement& stmt) -> errorutil::Result<int> { return {1, stmt.Bind(1, status)}; });
}

errorutil::Result<int64_t> ChangeManagedAppStatus(const ManagedAppInfo& row, std::string_view status) {
  return ChangeManagedAppStatus(ProcessStore(), row, status);
}

errorutil::Result<int64_t> ChangeManagedAppRow(Store& store, const ManagedAppInfo& asRead, const ManagedAppInfo& next) {
  // The order here must match the binds below, since values are assigned by position alone.
  constexpr std::string_view kSet =
      "AppID = ?, PackageID = ?, Name = ?, Version = ?, VersionID = ?, SourceType = ?, InternalVersion = ?, "
      "Status = ?, RemoveOnUnenroll = ?, DesiredStateManagement = ?, VarData = ?";
  return UpdateIfUnchanged(store, "databaseutil.ChangeManagedAppRow", kSet, asRead,
                           [&](Statement& stmt) -> errorutil::Result<int> {
                             int index = 0;
                             errorutil::Error err;
                             for (const std::string* text : {&next.AppID, &next.PackageID, &next.Name, &next.Version,
                                                             &next.VersionID, &next.SourceType, &next.InternalVersion,
                                                             &next.Status}) {
                               // The index moves only when a bind is attempted, and ends at 11
                               // when all succeed.
                               if (!err) err = stmt.Bind(++index, *text);
                             }
                             if (!err) err = stmt.Bind(++index, int64_t{next.RemoveOnUnenroll});
                             if (!err) err = stmt.Bind(++index, int64_t{next.DesiredStateMgmt});
                             if (!err) err = stmt.Bind(++index, next.VarData);
                             return {index, err};
                           });
}

errorutil::Result<int64_t> ChangeManagedAppRow(const ManagedAppInfo& asRead, const ManagedAppInfo& next) {
  return ChangeManagedAppRow(ProcessStore(), asRead, next);
}

}  // namespace databaseutil
