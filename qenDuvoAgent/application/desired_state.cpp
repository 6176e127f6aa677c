// The operations on all managed apps at once: the desired-state replay and the removal at
// unenrolment.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/read.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "qenDuvoAgent/application/application.h"
#include "qenDuvoAgent/application/internal.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace application {
namespace {

using databaseutil::ManagedAppInfo;

// Removes the metadata folder with everything in it when the operation ends, whatever happened:
// no replay is possible after unenrolment.
class MetadataRemoval {
 public:
  MetadataRemoval() = default;
  // A copy would delete the folder a second time, at the end of its own life.
  MetadataRemoval(const MetadataRemoval&) = delete;
  MetadataRemoval& operator=(const MetadataRemoval&) = delete;
  // A destructor has no way to return an error, so a failed removal is only logged.
  ~MetadataRemoval() {
    if (auto err = filesystemutil::RemoveFolder(datainterface::GetManagedAppMetadataDirectory())) {
      logger::E("removing the managed-app metadata: {}", err);
    }
  }
};

// Dereferences state.store, so callers must have set up the store first.
errorutil::Result<std::vector<ManagedAppInfo>> ReadAllRows(AppManagerState& state) {
  return databaseutil::ReadAllAs<ManagedAppInfo>(*state.store);
}

// Removes now the package of every row flagged remove-on-unenroll; one that fails is logged
// and the next follows.
errorutil::Error RemoveFlaggedApps(AppManagerState& state) {
  std::mutex installLock;
  // Declared before Initialize so that the early returns below also remove the folder. On the
  // normal path it goes only after the last Uninstall.
  const MetadataRemoval removal;
  if (auto err = Initialize(state)) {
    logger::E("AppManager.UninstallManagedApps: {}", err);
    return err;
  }
  auto [rows, err] = ReadAllRows(state);
  if (err) return err;
  for (const ManagedAppInfo& row : rows) {
    if (!row.RemoveOnUnenroll) continue;
    // The action is built from the database row and not from the kept metadata; record fields not
    // set here stay empty.
    AppAction action;
    action.record.App.AppIdentifier = row.AppID;
    action.record.App.PackageIdentifier = sampler::getPackageIDFromVarData(row);
    action.record.App.Name = row.Name;
    if (auto removeErr = Uninstall(state, action, installLock)) {
      logger::E("AppManager.UninstallManagedApps: {}", removeErr);
    }
  }
  // Failed removals do not reach the caller, who sees an error only when the set-up or the reading
  // of the rows fails.
  return {};
}

// Replays each row's kept metadata record through manager.Process. A failure is noted as
// "name:reason" and the loop goes on, so one broken file does not hold up the other apps. The
// returned error carries just the count, such as "failed to install 2 apps"; names and reasons go
// to the debug log.
errorutil::Error ReinstallApps(IAppManager& manager, const std::vector<ManagedAppInfo>& rows) {
  std::vector<std::string> failures;
  for (const ManagedAppInfo& row : rows) {
    const std::string path = MetadataPath(row.AppID);
    if (!filesystemutil::Exists(path)) {
      failures.push_back(row.Name + ":metadata file missing");
      continue;
    }
    auto [text, readErr] = filesystemutil::ReadWholeFile(path);
    if (readErr) {
      failures.push_back(row.Name + ":" + readErr.Text());
      continue;
    }
    auto [record, decodeErr] = DecodeAppMetaData(text);
    if (decodeErr) {
      failures.push_back(row.Name + ":" + decodeErr.Text());
      continue;
    }
    // Overrides the action the record was kept with, so one stored as UPGRADE is replayed as
    // INSTALL.
    record.ActionType = kActionInstall;
    std::mutex installLock;
    if (auto err = manager.Process(std::move(record), installLock)) failures.push_back(row.Name + ":" + err.Text());
  }
  if (failures.empty()) return {};
  logger::D("reinstallApps: following apps failed - {}", fmt::join(failures, ", "));
  return errorutil::Errorf("reinstallApps", "failed to install {} apps", failures.size());
}

}  // namespace

// Reinstalls apps that should be present but are recorded as uninstalled. With no such app it
// succeeds without touching any metadata.
errorutil::Error AppManager::EnforceManagedApps() {
  constexpr std::string_view kPrefix = "AppManager.EnforceManagedApps";
  AppManagerState& state = *state_;
  {
    // The lock covers only the opening and initialising of the store; it is released before
    // ReinstallApps calls back into this manager.
    std::lock_guard lock(state.mutex);
    // The handle is created once and kept in the state for later calls, while Initialize runs on
    // every call.
    if (!state.store) {
      auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::ManagedApps);
      if (err) return errorutil::Wrap(kPrefix, err);
      state.store = std::move(handle);
    }
    if (auto err = state.store->Initialize()) return errorutil::Wrap(kPrefix, err);
  }
  auto [rows, err] = ReadAllRows(state);
  if (err) return errorutil::Wrap(kPrefix, err);
  std::vector<ManagedAppInfo> missing;
  for (ManagedAppInfo& row : rows) {
    // Both conditions must hold: an uninstalled app without the desired-state flag stays
    // uninstalled. Moving from the row is fine because `rows` is not used again.
    if (row.DesiredStateMgmt && row.Status == status::kManagedButUninstalled) missing.push_back(std::move(row));
  }
  if (missing.empty()) return {};
  return errorutil::Wrap(kPrefix, ReinstallApps(*this, missing));
}

errorutil::Error AppManager::UninstallManagedApps() {
  logger::I("AppManager.UninstallManagedApps ++");
  // Wrap receives the result on success too, so this relies on an empty error staying empty.
  const errorutil::Error err = errorutil::Wrap("AppManager.UninstallManagedApps", RemoveFlaggedApps(*state_));
  logger::I("AppManager.UninstallManagedApps --");
  return err;
}

// Unlike UninstallManagedApps, this removes no package itself: it passes the rows to
// CreateAppsRemovalScript.
errorutil::Error AppManager::SetupManagedAppsUninstall() {
  constexpr std::string_view kPrefix = "AppManager.SetupManagedAppsUninstall";
  logger::D("AppManager.SetupManagedAppsUninstall ++");
  errorutil::Error result;
  {
    // The inner scope makes the folder removal happen after the script is created but before the
    // closing log line, on the failing branches as well.
    const MetadataRemoval removal;
    if (auto err = Initialize(*state_)) {
      logger::E("{}: {}", kPrefix, err);
      result = errorutil::Wrap(kPrefix, err);
    } else if (auto [rows, readErr] = ReadAllRows(*state_); readErr) {
      result = errorutil::Wrap(kPrefix, readErr);
    } else {
      // All rows are handed over; RemoveOnUnenroll is not filtered here.
      result = errorutil::Wrap(kPrefix, CreateAppsRemovalScript(state_->defaultMgr, rows));
    }
  }
  logger::D("AppManager.SetupManagedAppsUninstall --");
  return result;
}

}  // namespace application
