/*
 * Walks the stored managed-app rows and moves those marked "Managed" or "UserInstalledApp" whose
 * package ID is no longer found to "ManagedButUninstalled"; a database that cannot be opened or
 * read ends the scan with nothing changed.
 */
#include <map>

#include <nlohmann/json.hpp>

#include "databaseutil/handle.h"
#include "databaseutil/managedapp_status.h"
#include "datainterface/packages.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace sampler {

// Valid JSON without the key gives an empty ID, not PackageID. Malformed text, or a non-string
// value under whichever key, throws and falls back to PackageID.
std::string getPackageIDFromVarData(const databaseutil::ManagedAppInfo& row) {
  if (row.VarData.empty()) return row.PackageID;
  try {
    const auto values = nlohmann::json::parse(row.VarData).get<std::map<std::string, std::string>>();
    const auto it = values.find("ParsedPackageID");
    return it == values.end() ? std::string() : it->second;
  } catch (const nlohmann::json::exception&) {
    return row.PackageID;
  }
}

void ScanManagedApps() {
  auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::ManagedApps);
  if (err || handle->Initialize()) return;
  auto [rows, readErr] = databaseutil::ReadAllAs<databaseutil::ManagedAppInfo>(*handle);
  if (readErr) return;
  for (const auto& row : rows) {
    if (row.Status != "Managed" && row.Status != "UserInstalledApp") continue;
    if (datainterface::IsAppIDExist(getPackageIDFromVarData(row))) continue;
    // Only while the row still holds the status read here: a change made meanwhile stands.
    (void)databaseutil::ChangeManagedAppStatus(row, "ManagedButUninstalled");
  }
}

}  // namespace sampler
