// The tool's removal of every stored profile at uninstall.
#include "logger/logger.h"
#include "qenDuvoAgent/profile/profile.h"

namespace profile {
namespace {

errorutil::Error uninstallAllProfiles() {
  constexpr std::string_view kPrefix = "profile.UninstallAllProfiles";
  // Both stores first: nothing is removed unless every profile can be taken with its payloads.
  auto [profiles, profileErr] = OpenTable(databaseutil::DBTable::Profile);
  if (profileErr) return errorutil::Errorf(kPrefix, "profile store: {}", profileErr);
  auto [payloads, payloadErr] = OpenTable(databaseutil::DBTable::ProfilePayload);
  if (payloadErr) return errorutil::Errorf(kPrefix, "payload store: {}", payloadErr);
  auto [rows, readErr] = databaseutil::ReadAllAs<databaseutil::ProfileInfo>(*profiles);
  if (readErr) return errorutil::Wrap(kPrefix, errorutil::Wrap("profile.uninstallAllProfiles", readErr));

  Profile profile;
  for (const auto& row : rows) {
    // Forced: the device leaves management, so nothing of a profile may stay behind.
    if (auto err = profile.uninstall(row.ID, true)) logger::E("profile.uninstallAllProfiles: {}", err);
    if (auto err = profile.remove(row.ID)) logger::E("profile.uninstallAllProfiles: {}", err);
  }
  return {};
}

}  // namespace

errorutil::Error UninstallAllProfiles() {
  logger::I("profile.UninstallAllProfiles ++");
  auto err = uninstallAllProfiles();
  logger::I("profile.UninstallAllProfiles --");
  return err;
}

}  // namespace profile
