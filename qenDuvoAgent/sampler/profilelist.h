#pragma once
// The ProfileList kind: the installed profiles of the Profile table, with their payloads from
// the ProfilePayload table. The agent-settings profile is listed only when it is the one
// profile stored; a profile whose payloads cannot be read is listed without them. Natively only.

#include <string>
#include <vector>

#include "databaseutil/records.h"
#include "qenDuvoAgent/sampler/record.h"

namespace sampler {

struct payloadEntity {
  std::string PayloadIdentifier;  // the profile's ID
  std::string PayloadUUID;        // the row's UDID while "DSMDifferentialAction" is off
  std::string PayloadType;
};

struct profileEntity {
  std::string PayloadDisplayName;
  int32_t ProfileVersion = 0;
  int32_t PayloadVersion = 0;
  std::string PayloadDescription;
  std::string PayloadIdentifier;
  std::string DeviceProfileUUID;
  std::string PayloadOrganization;
  bool IsManaged = false;
  bool PayloadRemovalDisallowed = false;
  std::vector<payloadEntity> Payloads;
};

class profileListSample final : public sampler {
 public:
  errorutil::Error collectNatively() override;
  errorutil::Error collectUsingOSQuery(const std::string&) override { return errorutil::ErrNoOSQuerySupport; }
  // A JSON array, empty when nothing was collected.
  nlohmann::ordered_json ToJSON() const override;

  std::vector<profileEntity> Profiles;

 private:
  errorutil::Error collect();
};

profileEntity buildProfileEntity(const databaseutil::ProfileInfo& profile, const std::string& agentSettingsID);
// Fills the entity's payloads from the store. Errors carry "populatePayloadDetails".
errorutil::Error populatePayloadDetails(profileEntity& entity);

}  // namespace sampler
