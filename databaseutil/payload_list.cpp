/*
 * Collects one profile's payloads by reading the whole table and filtering in memory, because a
 * handle's Read selects by UDID, not by profile.
 */
#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"

namespace databaseutil {

errorutil::Result<std::vector<PayloadInfo>> GetProfilePayloadList(IDBHandleFactory& handle,
                                                                   const std::string& profileID) {
  constexpr std::string_view kPrefix = "databaseutil.GetProfilePayloadList";
  if (profileID.empty()) return {{}, errorutil::Errorf(kPrefix, "parameter empty")};
  if (auto err = handle.Initialize()) return {{}, errorutil::Wrap(kPrefix, err)};
  auto [rows, err] = ReadAllAs<PayloadInfo>(handle);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  std::vector<PayloadInfo> payloads;
  for (auto& row : rows) {
    if (row.ProfileID == profileID) payloads.push_back(std::move(row));
  }
  // No match is an error, so success always means at least one payload; an empty table ends here
  // too.
  if (payloads.empty()) return {{}, errorutil::Errorf(kPrefix, "no payloads for profile ID: {}", profileID)};
  return {std::move(payloads), {}};
}

}  // namespace databaseutil
