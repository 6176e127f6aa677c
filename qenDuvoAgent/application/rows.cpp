/*
 * Keeps an app's ManagedApps row in step with the action being carried out, and writes the app's
 * metadata to a JSON file. Save replaces the stored row and puts the new one in action.row.
 * UpdateAppStatus and WriteAppRow then write on the condition that the stored row is still as
 * action.row has it, and move action.row on only when the write took effect. action.row must
 * therefore be filled before either is called. Their failures are logged and not returned.
 */
#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/sysutil/file.h"
#include "databaseutil/managedapp_status.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "qenDuvoAgent/application/application.h"
#include "qenDuvoAgent/application/internal.h"

namespace application {
namespace {

// Logs a conditional write that found the row changed by someone else since this action.
void Note(const AppAction& action, errorutil::Result<int64_t> written, std::string_view status) {
  if (written.err) {
    logger::E("updateAppStatus: {}", written.err);
  } else if (written.value == 0) {
    logger::W("updateAppStatus: row of app {} changed meanwhile (status {} expected); {} not written", action.row.AppID,
              action.row.Status, status);
  }
}

}  // namespace

databaseutil::ManagedAppInfo PrepareAppInfo(const AppMetaData& record, std::string_view status) {
  const AppInfo& app = record.App;
  databaseutil::ManagedAppInfo row{app.AppIdentifier,
                                   app.PackageIdentifier,
                                   app.Name,
                                   app.Version,
                                   app.VersionIdentifier,
                                   app.AppSourceType,
                                   app.InternalVersion,
                                   std::string(status),
                                   app.Deployment.Extended.RemoveOnUnenroll,
                                   app.Deployment.Extended.DesiredStateMgmt,
                                   ""};
  // VarData stays empty unless a package ID was parsed; for an ID "foo" it becomes
  // {"ParsedPackageID":"foo"}.
  if (!app.parsedPackageID.empty()) row.VarData = nlohmann::json{{"ParsedPackageID", app.parsedPackageID}}.dump();
  return row;
}

errorutil::Error Save(AppManagerState& state, AppAction& action) {
  // A failed delete is only logged; the insert below decides what Save returns.
  if (auto err = state.store->Delete(action.record.App.PackageIdentifier)) logger::E("save: {}", err);
  // The action takes the new row before the insert, so it holds that row even when the insert
  // fails.
  action.row = PrepareAppInfo(action.record, status::kUnknown);
  if (auto err = state.store->Insert(action.row)) return errorutil::Wrap("save", err);
  return {};
}

void UpdateAppStatus(AppAction& action, std::string_view status) {
  const auto written = databaseutil::ChangeManagedAppStatus(action.row, status);
  Note(action, written, status);
  // Taking over a status that was not stored would make the next conditional write expect a row
  // that does not exist.
  if (!written.err && written.value > 0) action.row.Status = status;
}

void WriteAppRow(AppAction& action, std::string_view status) {
  // The whole row is built again from the record, so fields such as the version and the removal
  // settings are written along with the status.
  databaseutil::ManagedAppInfo next = PrepareAppInfo(action.record, status);
  const auto written = databaseutil::ChangeManagedAppRow(action.row, next);
  Note(action, written, status);
  if (!written.err && written.value > 0) action.row = std::move(next);
}

errorutil::Result<databaseutil::ManagedAppInfo> GetManagedAppInfo(AppManagerState& state, const std::string& appID) {
  auto [row, err] = databaseutil::ReadAs<databaseutil::ManagedAppInfo>(*state.store, appID);
  if (err) return {{}, errorutil::Wrap("getManagedAppInfo", err)};
  return {std::move(row), {}};
}

std::string MetadataPath(const std::string& appIdentifier) {
  return errorutil::JoinPath({datainterface::GetManagedAppMetadataDirectory(), appIdentifier + ".json"});
}

// Each step runs only if those before it succeeded, so the first error is the one logged. Closing
// is checked too, as a write error may surface only then. The caller is not told of a failure.
void SaveAppsMetadataToCache(const AppMetaData& record) {
  const std::string path = MetadataPath(record.App.AppIdentifier);
  auto [file, err] = filesystemutil::CreateFile(path, true, true, 0644);
  if (!err) err = sysutil::WriteAll(file.Fd(), EncodeAppMetaData(record)).err;
  if (!err) err = file.Close();
  if (err) logger::E("saveAppsMetadataToCache: {}", err);
}

}  // namespace application
