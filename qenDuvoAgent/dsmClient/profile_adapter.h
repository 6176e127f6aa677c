#pragma once
// The adapter of the resource type PROFILES: fetches the profile records that the actions
// name (or, in the cache pass, reads them from the profile cache), takes removals from the
// stored profiles, keeps each record encrypted in the cache until it is applied, applies the
// records side by side through the JSON profile flow, and reports one status per profile.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/records.h"
#include "qenDuvoAgent/dsmClient/actions.h"
#include "qenDuvoAgent/profile/payload.h"

namespace dsmClient {

inline constexpr char kInstallSuccessful[] = "INSTALL_SUCCESSFUL";
inline constexpr char kInstallFailed[] = "INSTALL_FAILED";
inline constexpr char kRemoved[] = "REMOVED";

// Profiles applied at once: each runs package tools and scripts, and a server that assigns
// hundreds must not cost a thread each.
inline constexpr size_t kProfileWorkers = 4;

// One profile's result; only ProfileUuid, Status and Version are reported.
struct ProfileStatus {
  std::string ProfileUuid;
  std::string Status;
  int32_t Version = 0;
  int32_t action = 0;  // profile::Action
  errorutil::Error err;
};

class ProfileAdapter final : public iAdapter {
 public:
  ProfileAdapter(std::string accessToken, bool cachePass) : token(std::move(accessToken)), isCache(cachePass) {}

  // The statuses of this pass, in the order the profiles finished.
  std::vector<ProfileStatus> ProfileStatusList;
  // The payload handlers every profile of the pass is applied with.
  const profile::PayloadKinds* Kinds = &profile::BuiltInPayloadKinds();

  bool checkIfRestartRequired() override { return false; }
  // Empties the profile cache; never fails.
  errorutil::Error clean() override;
  errorutil::Error getResource(const std::vector<ActionEntity>& actions) override;
  void process(StatusQueue& statuses) override;

 private:
  errorutil::Error fetchInstallProfiles(const std::vector<std::string>& uuids);
  errorutil::Error getServerProfileResource(const std::vector<std::string>& uuids);
  errorutil::Error loadCacheResource(const std::vector<std::string>& uuids);
  errorutil::Error loadRemoveProfiles(const std::vector<std::string>& uuids);
  void saveProfilePayloadsToCache();
  ProfileStatus applyProfile(databaseutil::ProfileInfo record) const;
  ActionsStatusInfo populateActionStatus(const ProfileStatus& status) const;
  errorutil::Error postProfileStatus();

  std::vector<databaseutil::ProfileInfo> profiles;
  std::map<std::string, ActionEntity> resource;  // by ResourceUUID
  std::string token;                             // a secret: never logged
  bool isCache = false;
};

}  // namespace dsmClient
