#include <string>
#include <utility>
#include <vector>

#include "databaseutil/handle.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/application/application.h"
#include "qenDuvoAgent/profile/profile.h"
#include "qenDuvoAgent/sensor/sensor.h"
#include "qenDuvoUtil/agent.h"
#include "qenDuvoUtil/devicekey/devicekey.h"
#include "qenDuvoUtil/migration/migrate.h"
#include "qenDuvoUtil/puppet_setup.h"
#include "qenDuvoUtil/removal.h"

namespace qenduvoutil {
namespace {

// Records that outlive the emptying of the store: the gem the puppet command installed stays
// recognisable as its own; and, when the device wipe runs the removal, its progress, so a wipe
// interrupted before it records it again still resumes at the next start.
std::vector<const char*> keptKeys(WipeProgress wipeProgress) {
  if (wipeProgress == WipeProgress::Keep) return {kPuppetRecord, "DeviceWipeStatus"};
  return {kPuppetRecord};
}

void removeManagedApps(bool skipAppRemoval) {
  application::AppManager apps;
  auto err = skipAppRemoval ? apps.SetupManagedAppsUninstall() : apps.UninstallManagedApps();
  if (err) logger::E("uninstallAgent: {}", err);
}

// The records of `keys` that hold a text, read through `handle` (null when it did not open).
std::vector<std::pair<std::string, std::string>> keptRecords(databaseutil::IDBHandleFactory* handle,
                                                             const std::vector<const char*>& keys) {
  std::vector<std::pair<std::string, std::string>> kept;
  if (handle == nullptr) return kept;
  for (const char* key : keys) {
    auto [value, err] = databaseutil::ReadAs<std::string>(*handle, key);
    if (!err && !value.empty()) kept.emplace_back(key, std::move(value));
  }
  return kept;
}

}  // namespace

errorutil::Error uninstallAgent(bool skipAppRemoval, WipeProgress wipeProgress) {
  logger::Trace trace("uninstallAgent");
  (void)profile::UninstallAllProfiles();  // its own lines tell what failed
  removeManagedApps(skipAppRemoval);

  auto [data, handleErr] = databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
  if (!handleErr) handleErr = data->Initialize();
  databaseutil::IDBHandleFactory* generic = handleErr ? nullptr : data.get();
  const auto kept = keptRecords(generic, keptKeys(wipeProgress));

  sensor::Clean();
  if (auto err = databaseutil::CleanDatabase()) logger::E("uninstallAgent: failed to clean the database: {}", err);
  for (const auto& [key, value] : kept) (void)generic->Insert(databaseutil::KeyValue{key, value});
  (void)cryptoutil::ClearAESKey();

  auto err = startAgentProcess("uninstall");
  startAgentUnlessRunning();
  return err;
}

}  // namespace qenduvoutil
