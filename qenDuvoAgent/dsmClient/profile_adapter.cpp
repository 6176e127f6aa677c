/*
 * Turns a list of profile actions into records, applies them and passes on the outcomes.
 * getResource has to run before process, since it fills the records and the action map that
 * process reads. Worker threads only apply records and send their results; the calling thread then
 * deletes cache files, queues the action outcomes and posts the report. A cache file left by an
 * interrupted run is what a later cache pass loads.
 */
#include "qenDuvoAgent/dsmClient/profile_adapter.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "commonUtils/jsonutil/jsonutil.h"
#include "commonUtils/syncutil/channel.h"
#include "commonUtils/syncutil/pool.h"
#include "commonUtils/sysutil/safe_path.h"
#include "databaseutil/handle.h"
#include "datainterface/agentsettings.h"
#include "datainterface/endpoints.h"
#include "datainterface/genericdata.h"
#include "datainterface/storedlists.h"
#include "logger/logger.h"
#include "qenDuvoAgent/dsmClient/gateway.h"
#include "qenDuvoAgent/dsmClient/profile_cache.h"
#include "qenDuvoAgent/profile/profile.h"

namespace dsmClient {
namespace {

using databaseutil::ProfileInfo;
using profile::Action;

// Any other word, an empty one included, counts as an install.
int32_t ActionTypeOf(std::string_view action) {
  if (action == kRemove) return static_cast<int32_t>(Action::Remove);
  if (action == kUpgrade) return static_cast<int32_t>(Action::Upgrade);
  return static_cast<int32_t>(Action::Install);
}

std::string_view ActionName(int32_t type) {
  switch (type) {
    case static_cast<int32_t>(Action::Install): return kInstall;
    case static_cast<int32_t>(Action::Upgrade): return kUpgrade;
    case static_cast<int32_t>(Action::Remove): return kRemove;
    default: return "";
  }
}

}  // namespace

errorutil::Error ProfileAdapter::getResource(const std::vector<ActionEntity>& actions) {
  resource.clear();
  // The last action for a profile wins, so two actions for "p-1" leave one entry and the count
  // check below fails the pass.
  for (const ActionEntity& action : actions) resource[action.ResourceUUID] = action;
  std::vector<std::string> installs;
  std::vector<std::string> removals;
  // Upgrades go with the installs, because both need a full record from the server or the cache.
  for (const auto& [uuid, action] : resource) (action.Action == kRemove ? removals : installs).push_back(uuid);
  // Installs come first: the server fetch replaces the whole profiles list and would drop removals
  // added before it.
  if (auto err = fetchInstallProfiles(installs)) return errorutil::Wrap("getResource", err);
  if (!removals.empty()) {
    // Only logged, as the missing records show in the count: one install and one unread removal
    // give 2 actions but 1 record.
    if (auto err = loadRemoveProfiles(removals)) logger::E("getResource: {}", err);
  }
  if (actions.size() != profiles.size())
    return errorutil::Errorf("getResource", "failed to fetch all the profile resources");
  for (ProfileInfo& record : profiles) {
    const auto action = resource.find(record.UUID);
    // The action decides the type, whatever the record carried: a record cached as an install is
    // applied as an upgrade if the action now says so.
    record.ActionType = ActionTypeOf(action == resource.end() ? "" : action->second.Action);
  }
  saveProfilePayloadsToCache();
  return {};
}

errorutil::Error ProfileAdapter::fetchInstallProfiles(const std::vector<std::string>& uuids) {
  if (uuids.empty()) return {};
  return isCache ? loadCacheResource(uuids) : getServerProfileResource(uuids);
}

errorutil::Error ProfileAdapter::getServerProfileResource(const std::vector<std::string>& uuids) {
  constexpr std::string_view kPrefix = "ProfileAdapter.getServerProfileResource";
  const std::string url = datainterface::ProfileRecordsURL();
  if (token.empty()) return errorutil::Errorf(kPrefix, "empty auth token");
  const nlohmann::ordered_json request = {
      {"access_token", token}, {"profile_uuids", uuids}, {"target", datainterface::GetBundleID()}};
  const httputil::Response response = SendSigned(Method::Post, url, jsonutil::Encode(request));
  if (response.err) {
    // The request body stays out of the log because it holds the token.
    logger::E("{}, URL: {}", response.err, url);
    return errorutil::Wrap(kPrefix, response.err);
  }
  if (!datainterface::IsAccepted(datainterface::Exchange::ProfileRecords, response.statusCode)) {
    return errorutil::Errorf(kPrefix, "invalid http status code {}", response.statusCode);
  }
  auto [records, err] = ReadProfileRecords(response.body);
  if (err) return errorutil::Wrap(kPrefix, err);
  profiles = std::move(records);
  return {};
}

// A missing file does not stop the loop, and a later good read clears its error. With "p-1"
// missing and "p-2" read, this returns no error and getResource fails on 1 record for 2 actions;
// with "p-2" missing last, the error itself is returned.
errorutil::Error ProfileAdapter::loadCacheResource(const std::vector<std::string>& uuids) {
  constexpr std::string_view kPrefix = "loadCacheResource";
  errorutil::Error pending;
  for (const std::string& uuid : uuids) {
    const std::string path = CacheFilePath(uuid);
    auto [cached, err] =
        path.empty() ? errorutil::Result<CachedProfile>{{.record = {}, .missing = true}, {}} : ReadCachedProfile(path);
    if (!err && cached.missing) {
      pending = errorutil::Errorf(kPrefix, "resource local file [{}] not found", path.empty() ? uuid : path);
      continue;
    }
    if (err) {
      // An unreadable file is deleted and ends the load at once, leaving later uuids unread.
      if (auto removeErr = RemoveCachedProfile(uuid)) logger::E("loadCacheResource: {}", removeErr);
      return err;
    }
    profiles.push_back(std::move(cached.record));
    pending = {};
  }
  return pending;
}

errorutil::Error ProfileAdapter::loadRemoveProfiles(const std::vector<std::string>& uuids) {
  constexpr std::string_view kPrefix = "loadRemoveProfiles";
  auto [stored, readErr] = datainterface::GetProfileList();
  if (readErr) return errorutil::Errorf(kPrefix, "failed to read installed profile info: {}", readErr);
  for (const std::string& uuid : uuids) {
    const auto found = std::ranges::find(stored, uuid, &ProfileInfo::UUID);
    // A profile that is not stored still gets a record, with its uuid as ID, so its removal counts
    // and is reported.
    profiles.push_back(found != stored.end()
                           ? *found
                           : ProfileInfo{.ID = uuid, .UUID = uuid, .ActionType = static_cast<int32_t>(Action::Remove)});
  }
  return {};
}

void ProfileAdapter::saveProfilePayloadsToCache() {
  for (const ProfileInfo& record : profiles) {
    // A failed write does not stop the pass; that record just cannot be reloaded after an
    // interruption.
    if (auto err = WriteCachedProfile(record)) logger::E("saveProfilePayloadsToCache: {}", err);
  }
}

void ProfileAdapter::process(StatusQueue& statuses) {
  // Closes the queue on every way out, exceptions included, so the reader's loop can end.
  struct CloseOnExit {
    StatusQueue& queue;
    ~CloseOnExit() { queue.Close(); }
  } closer{statuses};
  // Room for one result per profile, since none is received until all workers are done.
  syncutil::Channel<ProfileStatus> results(profiles.size());
  {
    syncutil::TaskPool pool("ProfileAdapter.applyProfile", kProfileWorkers);
    for (const ProfileInfo& record : profiles) {
      // Each task owns a copy of its record but refers to results and the adapter, so the pool
      // must finish before either goes away.
      pool.Submit([this, record, &results] {
        try {
          results.Send(applyProfile(record));
        } catch (const std::exception& e) {
          // Sends nothing: the action stays pending and the next run's cache pass tries it again.
          logger::E("ProfileAdapter.process: applying profile {} failed: {}", record.UUID, e.what());
        }
      });
    }
    pool.Wait();
  }
  results.Close();
  while (auto status = results.Receive()) {
    // Failed profiles lose their cache file too; one whose task threw sent no result and keeps it.
    if (auto err = RemoveCachedProfile(status->ProfileUuid)) logger::E("ProfileAdapter.process: {}", err);
    // Must precede the move below, which empties the status.
    statuses.Send(populateActionStatus(*status));
    ProfileStatusList.push_back(std::move(*status));
  }
  if (auto err = postProfileStatus()) logger::E("ProfileAdapter.process: {}", err);
}

// Runs on several workers at once, so it only reads the adapter and keeps its changes in its own
// record and status.
ProfileStatus ProfileAdapter::applyProfile(ProfileInfo record) const {
  ProfileStatus status{.ProfileUuid = record.UUID, .Version = record.Version, .action = record.ActionType};
  // A uuid such as "../x" fails here, before the profile engine sees it, and the other profiles go
  // on.
  if (!sysutil::IsEntryName(record.UUID)) {
    status.err = errorutil::Errorf("ProfileAdapter.applyProfile", "invalid profile uuid {}", record.UUID);
  } else {
    profile::Profile target;
    target.Kinds = Kinds;
    target.ProfileJSON = std::move(record);
    status.err = target.ProcessJSON();
  }
  if (status.err) {
    status.Status = kInstallFailed;
  } else {
    // Upgrades share the install wording; only a removal that worked has its own.
    status.Status = status.action == static_cast<int32_t>(Action::Remove) ? kRemoved : kInstallSuccessful;
  }
  return status;
}

ActionsStatusInfo ProfileAdapter::populateActionStatus(const ProfileStatus& status) const {
  const auto action = resource.find(status.ProfileUuid);
  return {.action = std::string(ActionName(status.action)),
          .resourceUUID = action == resource.end() ? "" : action->second.UUID,
          .version = std::to_string(status.Version),
          .ActionUUID = {},
          .Status = status.err ? kFailed : kProcessed};
}

errorutil::Error ProfileAdapter::postProfileStatus() {
  constexpr std::string_view kPrefix = "postProfileStatus";
  // Checked before the empty list, so without a server even a pass with nothing to report returns
  // an error.
  if (datainterface::GetBeaconServer().empty()) return errorutil::Errorf(kPrefix, "failed to fetch url");
  if (ProfileStatusList.empty()) {
    logger::W("postProfileStatus: empty profile status");
    return {};
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ProfileStatus& status : ProfileStatusList) {
    list.push_back({{"profile_uuid", status.ProfileUuid}, {"status", status.Status}, {"version", status.Version}});
  }
  const std::string body = jsonutil::Encode(nlohmann::ordered_json{{"profiles", std::move(list)}});
  const std::string url = datainterface::ProfileStatusesURL();
  const httputil::Response response = SendSigned(Method::Post, url, body);
  if (response.err) {
    logger::E("{}, status: {}, sample: {}", response.err, response.statusCode, body);
    return errorutil::Wrap(kPrefix, response.err);
  }
  if (datainterface::IsAccepted(datainterface::Exchange::ProfileStatuses, response.statusCode)) {
    logger::D("Successfully reported profile status; url: {} :: data: {}", url, body);
    return {};
  }
  auto failure = errorutil::Errorf(kPrefix, "failed to report profiles status, status: {}", response.statusCode);
  logger::E("{}, sample: {}, response: {}", failure, body, response.body);
  return failure;
}

errorutil::Error ProfileAdapter::clean() {
  // The records in memory are dropped even if the folder could not be emptied.
  if (auto err = EmptyProfileCache()) logger::E("clean: {}", err);
  profiles.clear();
  resource.clear();
  return {};
}

}  // namespace dsmClient
