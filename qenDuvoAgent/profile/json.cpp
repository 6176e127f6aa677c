// JSON profiles: the records of the resource sync, installed with fresh payload uuids and
// upgraded by replacing every payload.
#include <algorithm>

#include "commonUtils/cryptoutil/uuid.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "datainterface/agentsettings.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/profile/profile.h"

namespace profile {
namespace {

// The member `name` of the object: the exact name first, else any letter case; null when none.
const nlohmann::json* Field(const nlohmann::json& object, std::string_view name) {
  const auto exact = object.find(name);
  if (exact != object.end() && !exact->is_null()) return &*exact;
  return jsonutil::Member(object, name);
}

// The payload's "PayloadType" text; "" for a payload that is no object or has no such text.
std::string PayloadTypeOf(const nlohmann::json& item) {
  if (!item.is_object()) return {};
  const nlohmann::json* type = Field(item, "PayloadType");
  return type != nullptr && type->is_string() ? type->get<std::string>() : std::string();
}

// The Wi-Fi payload's references to certificates of its profile.
constexpr std::string_view kCertificateReferences[] = {"PayloadCertificateUUID", "CAPayloadCertificateUUID"};

}  // namespace

// Payloads that cannot be dispatched sort first, so the profile fails before anything applies.
void Profile::sortPayloadsJSON(std::vector<nlohmann::json>& payloads) {
  if (payloads.size() < 2) return;
  std::stable_sort(payloads.begin(), payloads.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return PayloadTypeOf(a) < PayloadTypeOf(b);
  });
}

errorutil::Error Profile::processJSON() {
  constexpr std::string_view kPrefix = "profile.process";
  sortPayloadsJSON(ProfileJSON.Payloads);
  auto action = static_cast<Action>(ProfileJSON.ActionType);
  if (action == Action::Install) action = determineAction(ProfileJSON.ID);
  logger::I("profile.process: Profile: {}, action: {}", ProfileJSON.Name, static_cast<int32_t>(action));

  errorutil::Error err;
  switch (action) {
    case Action::Install:
      err = installJSON();
      if (!err) {
        if (auto saveErr = save(true)) logger::E("profile.process: {}", saveErr);
      }
      break;
    case Action::Upgrade:
      err = upgradeJSON();
      if (err) {
        (void)remove(ProfileJSON.ID);
      } else {
        // An upgrade of a profile that was not stored leaves it stored, as an install does.
        const bool stored = !store->Read(ProfileJSON.ID).err;
        if (auto writeErr = stored ? update(true) : save(true)) logger::E("profile.process: {}", writeErr);
      }
      break;
    case Action::Remove:
      if (ProfileJSON.ID == datainterface::GetAgentSettingsID()) return {};  // never removed this way
      if (auto uninstallErr = uninstall(ProfileJSON.ID, false)) {
        if (eventMsg.empty()) addMsg(uninstallErr.Text());
        publishEventLog(kEventRemoveFailed, ProfileJSON.Name, eventMsg);
      }
      if (auto removeErr = remove(ProfileJSON.ID)) logger::D("profile.process: {}", removeErr);
      return {};
    default:
      return errorutil::Errorf(kPrefix, "invalid action type");
  }
  if (err) {
    publishEventLog(kEventInstallFailed, ProfileJSON.Name, eventMsg);
    return errorutil::Wrap(kPrefix, err);
  }
  if (auto cleanErr = removeCertPassword(ProfileJSON.ID)) logger::D("profile.process: {}", cleanErr);
  return {};
}

errorutil::Error Profile::installJSON() {
  const logger::Trace trace("profile.installJSON");
  CertificateUUIDs certificates;
  errorutil::Error failed;
  for (const nlohmann::json& item : ProfileJSON.Payloads) {
    auto [fields, setupErr] = setupPayloadHandler(item, certificates);
    if (setupErr) {
      addMsg(setupErr.Text());
      failed = errorutil::Wrap("profile.installJSON", setupErr);
      break;
    }
    const std::string uuid = cryptoutil::NewUUID();
    payloadHandle.handler->setupHandler(uuid);
    if (auto err = payloadHandle.handler->install(*payloadHandle.store, *payloadHandle.agent)) {
      addMsg(payloadHandle.agent->EventMsg());
      failed = errorutil::Wrap("profile.installJSON", err);
      break;
    }
    if (PayloadTypeOf(item) == kCertificatePayloadType) {
      if (const auto server = fields.find("CertificateUUID"); server != fields.end()) certificates[server->second] = uuid;
    }
    if (auto err = payloadHandle.handler->save(ProfileJSON.ID, *payloadHandle.store)) {
      logger::E("profile.installJSON: {}", err);
    }
  }
  if (!failed) return {};
  logger::E("profile.install: rolling back, error: {}", failed);
  if (auto rollbackErr = uninstallPayloads(ProfileJSON.ID, false)) logger::E("profile.install: {}", rollbackErr);
  return errorutil::Errorf("profile.install", "install failed [{}], rolled back the installation", failed);
}

errorutil::Error Profile::upgradeJSON() {
  logger::I("profile.upgradeJSON ++");
  if (auto err = uninstall(ProfileJSON.ID, false)) logger::D("profile.upgradeJSON: {}", err);
  return installJSON();
}

// Fresh handler and tool for the payload, filled from the object's members that the handler
// names, text values only; references to certificates of this profile are rewritten to the
// uuids they were stored under. No other member is read: the handlers' working fields
// (commands, paths, flags, uuids) never come from the server.
errorutil::Result<PayloadFields> Profile::setupPayloadHandler(const nlohmann::json& item,
                                                              const CertificateUUIDs& certificates) {
  constexpr std::string_view kPrefix = "setupPayloadHandler";
  if (!item.is_object()) return {{}, errorutil::Errorf(kPrefix, "payload is not a JSON object")};
  const std::string type = PayloadTypeOf(item);
  if (type.empty()) return {{}, errorutil::Errorf(kPrefix, "payload without a PayloadType text")};
  if (auto err = setupPayloadHandlerByType(*Kinds, type, payloadHandle)) return {{}, err};

  PayloadFields fields;
  for (const std::string_view key : payloadHandle.handler->fieldKeys()) {
    const nlohmann::json* value = Field(item, key);
    if (value != nullptr && value->is_string()) fields.emplace(key, value->get<std::string>());
  }
  for (const std::string_view key : kCertificateReferences) {
    const auto reference = fields.find(key);
    if (reference == fields.end()) continue;
    if (const auto stored = certificates.find(reference->second); stored != certificates.end()) {
      reference->second = stored->second;
    }
  }
  payloadHandle.handler->loadFields(fields);
  return {std::move(fields), {}};
}

}  // namespace profile
