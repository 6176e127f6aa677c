// The Profile row and the clean-up of stored payload rows.
#include <nlohmann/json.hpp>

#include "datainterface/number.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/profile/profile.h"

namespace profile {

// Builds the row from ProfileJSON, whose fields are already typed, or from the XML document, where
// version and removal flag are still text and need parsing.
databaseutil::ProfileInfo Profile::profileRow(bool fromJSON) const {
  databaseutil::ProfileInfo row;
  if (fromJSON) {
    row.ID = ProfileJSON.ID;
    row.Name = ProfileJSON.Name;
    row.Version = ProfileJSON.Version;
    row.AllowRemoval = ProfileJSON.AllowRemoval;
    row.UUID = ProfileJSON.UUID;
    return row;
  }
  row.ID = profileXML.ID;
  row.Name = profileXML.Name;
  row.UUID = profileXML.UUID;
  auto [version, versionErr] = datainterface::ParseInt32(profileXML.Version);
  if (versionErr) logger::E("profile.saveToDB: {}", versionErr);
  // The value is taken even after a parse error, so "2.0" is stored as 0 and the install goes on.
  row.Version = version;
  auto [allowRemoval, boolErr] = ParseBool(profileXML.AllowRemoval);
  if (boolErr) logger::E("profile.saveToDB: {}", boolErr);
  row.AllowRemoval = allowRemoval;
  return row;
}

// Inserts a new row, so it is for a profile that is not stored yet; update serves the upgrade.
errorutil::Error Profile::save(bool fromJSON) {
  logger::Trace trace("profile.save");
  return errorutil::Wrap("profile.save", store->Insert(profileRow(fromJSON)));
}

errorutil::Error Profile::update(bool fromJSON) {
  logger::Trace trace("profile.update");
  return errorutil::Wrap("profile.update", store->Update(profileRow(fromJSON)));
}

errorutil::Error Profile::remove(std::string_view profileID) {
  constexpr std::string_view kPrefix = "profile.remove";
  logger::Trace trace(kPrefix);
  // Needed when the caller did not go through Process; otherwise it changes nothing.
  if (auto err = openStores()) return errorutil::Wrap(kPrefix, err);
  const std::string id(profileID);
  // Rows a failed uninstall left behind go with the profile.
  auto [leftover, listErr] = databaseutil::GetProfilePayloadList(*payloadHandle.store, id);
  // A failed listing, which is also how having no payload rows shows up, does not keep the profile
  // row from being deleted.
  if (!listErr) {
    for (const auto& row : leftover) {
      // Deletes that fail are logged and the loop goes on; the returned error is about the profile
      // row alone.
      if (auto err = payloadHandle.store->Delete(row.UDID)) logger::E("profile.remove: {}", err);
    }
  }
  return errorutil::Wrap(kPrefix, store->Delete(id));
}

// The certificate passwords are needed only while the profile installs.
errorutil::Error Profile::removeCertPassword(const std::string& profileID) {
  constexpr std::string_view kPrefix = "removeCertPassword";
  auto [rows, listErr] = databaseutil::GetProfilePayloadList(*payloadHandle.store, profileID);
  if (listErr) return listErr;
  for (auto& row : rows) {
    if (row.PayloadType != kCertificatePayloadType) continue;
    // The reader's message is not used: it may quote the stored text, password included.
    auto data = nlohmann::ordered_json::parse(row.VarData, nullptr, false);
    // With exceptions turned off, text that does not parse gives a discarded value, which is no
    // object either. This one check thus also catches valid JSON of another shape, such as a list.
    if (!data.is_object()) {
      auto err = errorutil::Errorf(kPrefix, "decoding JSON: not a certificate record");
      logger::E("{}", err);
      return err;
    }
    // The ordered JSON type keeps the other keys in their stored order.
    data["Password"] = "";
    row.VarData = data.dump();
    // A row that cannot be written is logged, and the remaining certificates are still handled.
    if (auto err = payloadHandle.store->Update(row)) logger::E("removeCertPassword: {}", err);
  }
  return {};
}

}  // namespace profile
