/*
 * Turns the stored profiles into entities and those into a JSON array. collectNatively only adds
 * its error prefix to collect, which reads the profile list, converts the rows to be listed with
 * buildProfileEntity, lets populatePayloadDetails add their payloads and leaves the result in
 * Profiles. ToJSON reads nothing but Profiles, so it has to run after a collection; before one it
 * gives an empty array.
 */
#include "qenDuvoAgent/sampler/profilelist.h"

#include "databaseutil/handle.h"
#include "datainterface/agentsettings.h"
#include "datainterface/featureflags.h"
#include "datainterface/storedlists.h"
#include "logger/logger.h"

namespace sampler {

profileEntity buildProfileEntity(const databaseutil::ProfileInfo& profile, const std::string& agentSettingsID) {
  profileEntity entity;
  entity.PayloadDisplayName = profile.Name;
  entity.ProfileVersion = entity.PayloadVersion = profile.Version;
  entity.PayloadDescription = "Linux_Profile";
  entity.PayloadIdentifier = profile.ID;
  entity.DeviceProfileUUID = profile.UUID;
  entity.PayloadOrganization = "Obrinth";
  // False for the agent-settings profile alone; as ToJSON drops false values, that entity carries
  // no is_managed key.
  entity.IsManaged = profile.ID != agentSettingsID;
  entity.PayloadRemovalDisallowed = !profile.AllowRemoval;
  return entity;
}

errorutil::Error populatePayloadDetails(profileEntity& entity) {
  constexpr std::string_view kPrefix = "populatePayloadDetails";
  auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::ProfilePayload);
  // Seeded with the handle's error, so the one check of listErr covers a failed open as well as a
  // failed read, and the handle is dereferenced only when opening succeeded.
  errorutil::Result<std::vector<databaseutil::PayloadInfo>> payloads{{}, err};
  if (!err) payloads = databaseutil::GetProfilePayloadList(*handle, entity.PayloadIdentifier);
  auto& [rows, listErr] = payloads;
  if (listErr) return errorutil::Errorf(kPrefix, "profile: {}, error: {}", entity.PayloadDisplayName, listErr);
  if (rows.empty()) return errorutil::Errorf(kPrefix, "got empty profile payload list for profile: {}", entity.PayloadDisplayName);
  // While the flag is on, the payloads get an empty PayloadUUID, which ToJSON then leaves out.
  const bool differential = datainterface::IsFeatureEnabled("DSMDifferentialAction");
  for (const auto& row : rows) {
    entity.Payloads.push_back({entity.PayloadIdentifier, differential ? "" : row.UDID, row.PayloadType});
  }
  return {};
}

errorutil::Error profileListSample::collect() {
  constexpr std::string_view kPrefix = "profileListSample.collect";
  auto [profiles, err] = datainterface::GetProfileList();
  if (err) return errorutil::Wrap(kPrefix, err);
  const std::string settingsID = datainterface::GetAgentSettingsID();
  // With settings ID S, the stored IDs {S} list S itself, without payloads; {S, A} list only A,
  // because the loop below skips S.
  if (profiles.size() == 1 && profiles[0].ID == settingsID) {
    databaseutil::ProfileInfo settings = profiles[0];
    settings.UUID = datainterface::GetAgentSettingsUUID();
    Profiles = {buildProfileEntity(settings, settingsID)};
    return {};
  }
  for (const auto& profile : profiles) {
    if (profile.ID == settingsID) continue;
    profileEntity entity = buildProfileEntity(profile, settingsID);
    // A profile without payload rows, such as a former settings profile, is listed without
    // them: it must not cost the server the other profiles.
    if (auto payloadErr = populatePayloadDetails(entity)) logger::W("{}: {}", kPrefix, payloadErr);
    Profiles.push_back(std::move(entity));
  }
  return {};
}

errorutil::Error profileListSample::collectNatively() {
  return errorutil::Wrap("profileListSample.collectNatively", collect());
}

nlohmann::ordered_json profileListSample::ToJSON() const {
  // Made an array explicitly: a default-constructed value would be written as null when there are
  // no profiles.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& profile : Profiles) {
    nlohmann::ordered_json entity = nlohmann::ordered_json::object();
    PutNonZero(entity, "payload_display_name", profile.PayloadDisplayName);
    PutNonZero(entity, "profile_version", profile.ProfileVersion);
    PutNonZero(entity, "payload_version", profile.PayloadVersion);
    PutNonZero(entity, "payload_description", profile.PayloadDescription);
    PutNonZero(entity, "payload_identifier", profile.PayloadIdentifier);
    PutNonZero(entity, "device_profile_uuid", profile.DeviceProfileUUID);
    PutNonZero(entity, "payload_organization", profile.PayloadOrganization);
    PutNonZero(entity, "is_managed", profile.IsManaged);
    PutNonZero(entity, "payload_removal_disallowed", profile.PayloadRemovalDisallowed);
    if (!profile.Payloads.empty()) {
      // ordered_json keeps an object's members in a vector, so adding another key to entity while
      // this reference is in use could leave it dangling.
      auto& payloads = entity["payloads"] = nlohmann::ordered_json::array();
      for (const auto& payload : profile.Payloads) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        PutNonZero(item, "payload_identifier", payload.PayloadIdentifier);
        PutNonZero(item, "payload_uuid", payload.PayloadUUID);
        PutNonZero(item, "payload_type", payload.PayloadType);
        payloads.push_back(std::move(item));
      }
    }
    list.push_back(std::move(entity));
  }
  return list;
}

}  // namespace sampler
