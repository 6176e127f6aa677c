/*
 * Checks a record, fills the manager's collaborators and sends the record down its path: removal,
 * install or upgrade. Installs save their row first, upgrades read the present one, and both then
 * share Install. The record is kept for later use only after that ends without error. All steps
 * work on one state object, which Initialize completes under its lock on each call.
 */
#include "qenDuvoAgent/application/application.h"

#include "commonUtils/errorutil/text.h"
#include "datainterface/hostfacts.h"
#include "datainterface/osrelease.h"
#include "logger/logger.h"
#include "qenDuvoAgent/application/internal.h"

namespace application {
namespace {

// The identifier names the installer and metadata files: it must be one plain file name.
errorutil::Error CheckAppIdentifier(const std::string& id) {
  // An empty identifier counts as dots only, because the search finds nothing in it either.
  const bool dotsOnly = id.find_first_not_of('.') == std::string::npos;
  // Bytes are compared unsigned, so those above 0x7f pass; as signed values they would be negative
  // and fall under the blank.
  const bool unfit = std::ranges::any_of(id, [](unsigned char c) { return c == '/' || c <= ' ' || c == 0x7f; });
  if (dotsOnly || unfit) return errorutil::Error("invalid app identifier " + errorutil::Quote(id));
  return {};
}

}  // namespace

errorutil::Result<std::string> DetermineSystemDefaultPkgMgr(const std::string& family) {
  std::string manager = datainterface::PackageManagerOf(family);
  if (manager.empty()) return {"", errorutil::Error(family + " linux family is not supported")};
  return {std::move(manager), {}};
}

// Collaborators already in place are kept, so a family or back end set beforehand decides what is
// used. The store is initialised again on every call, and a failure there ends the action.
errorutil::Error Initialize(AppManagerState& state) {
  std::lock_guard lock(state.mutex);
  if (state.family.empty()) state.family = datainterface::PlatformFamily();
  auto [defaultMgr, err] = DetermineSystemDefaultPkgMgr(state.family);
  if (err) return errorutil::Wrap("initialize", err);
  // Filled once: tasks sharing the manager read it without the lock afterwards.
  if (state.defaultMgr.empty()) state.defaultMgr = defaultMgr;
  if (!state.pkgManager) state.pkgManager = PackageManagerFor(state.family, defaultMgr);
  if (!state.store) {
    auto [handle, handleErr] = databaseutil::NewDBHandle(databaseutil::DBTable::ManagedApps);
    if (handleErr) return errorutil::Wrap("AppManager.initialize", handleErr);
    state.store = std::move(handle);
  }
  if (auto initErr = state.store->Initialize()) {
    logger::E("AppManager.initialize: {}", initErr);
    return errorutil::Wrap("AppManager.initialize", initErr);
  }
  return {};
}

AppManager::AppManager() : state_(std::make_unique<AppManagerState>()) {}
AppManager::~AppManager() = default;

AppManagerState& AppManager::State() { return *state_; }

std::string AppManager::GetParsedPackageID(const AppMetaData& record) { return record.App.parsedPackageID; }

std::string AppManager::GetParsedVersion(const AppMetaData& record) { return record.App.parsedVersion; }

errorutil::Error AppManager::Process(AppMetaData record, std::mutex& installLock) {
  constexpr std::string_view kPrefix = "AppManager.Process";
  if (auto err = CheckAppIdentifier(record.App.AppIdentifier)) return errorutil::Wrap(kPrefix, err);
  if (auto err = Initialize(*state_)) return errorutil::Wrap(kPrefix, err);
  // A failed refresh is only logged; the action still goes on.
  if (auto err = state_->pkgManager->Update()) logger::E("AppManager.Process: {}", err);

  AppAction action{std::move(record), {}};
  // Refers into `action`, since `record` has been moved from.
  const std::string& type = action.record.ActionType;
  // A removal leaves here, so no row is saved and no record kept for it.
  if (type == kActionRemove) return errorutil::Wrap(kPrefix, Uninstall(*state_, action, installLock));
  if (type == kActionInstall) {
    if (auto err = Save(*state_, action)) return errorutil::Wrap(kPrefix, err);
  } else if (type == kActionUpgrade) {
    // The row as it is now guards the status writes of the upgrade.
    auto [row, err] = GetManagedAppInfo(*state_, action.record.App.AppIdentifier);
    // Without a readable row, one is built from the record, so the upgrade goes on.
    action.row = err ? PrepareAppInfo(action.record, "") : std::move(row);
  } else {
    return errorutil::Errorf(kPrefix, "invalid app action {}", errorutil::Quote(type));
  }
  if (auto err = Install(*state_, action, installLock)) {
    // A failed upgrade reads "AppManager.Process: AppManager.upgrade: ...", a failed install lacks
    // the middle part.
    return type == kActionUpgrade ? errorutil::Wrap(kPrefix, errorutil::Wrap("AppManager.upgrade", err))
                                  : errorutil::Wrap(kPrefix, err);
  }
  // Also reached when Install passes an app over without an error.
  SaveAppsMetadataToCache(action.record);
  return {};
}

}  // namespace application
