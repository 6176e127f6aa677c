/*
 * Turns the rows of the managed app table into a JSON sample. Collection fills ApplicationEntries,
 * asking for a package version per row, and ToJSON then renders that vector, giving an object
 * without "entries" when it is empty.
 */
#include "qenDuvoAgent/sampler/managedapps.h"

#include "datainterface/packages.h"
#include "datainterface/storedlists.h"

namespace sampler {
namespace {

// The flags every managed entry carries.
constexpr int32_t kManagedFlags = 5;

}  // namespace

errorutil::Error managedApplicationListSample::collectNatively() {
  // An unreadable or empty table is an empty sample.
  auto [rows, err] = datainterface::GetManagedAppList();
  if (err) return {};
  for (const auto& row : rows) {
    // The initializer is positional, so it must follow the field order of managedApplicationEntry:
    // the row's PackageID lands in AppID, and its AppID in ApplicationUUID.
    ApplicationEntries.push_back({row.PackageID, row.Status, row.AppID, row.SourceType,
                                  datainterface::GetPackageInfo(row.PackageID).version});
  }
  return {};
}

nlohmann::ordered_json managedApplicationListSample::ToJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (ApplicationEntries.empty()) return json;
  auto& entries = json["entries"] = nlohmann::ordered_json::array();
  for (const auto& app : ApplicationEntries) {
    nlohmann::ordered_json entry = {{"bundle_identifier", app.AppID}, {"flags", kManagedFlags}, {"status", app.Status}};
    PutNonZero(entry, "application_uuid", app.ApplicationUUID);
    PutNonZero(entry, "application_type", app.AppType);
    entry["version"] = app.Version;
    entry["is_enriched"] = true;
    entries.push_back(std::move(entry));
  }
  return json;
}

}  // namespace sampler
