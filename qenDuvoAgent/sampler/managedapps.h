#pragma once
// The ManagedAppList kind: every row of the ManagedApps table with its stored status and the
// version that the package manager reports now. Natively only; never fails.

#include <string>
#include <vector>

#include "qenDuvoAgent/sampler/record.h"

namespace sampler {

struct managedApplicationEntry {
  std::string AppID;  // the row's PackageID
  std::string Status;
  std::string ApplicationUUID;  // the row's AppID
  std::string AppType;          // the row's SourceType
  std::string Version;
};

class managedApplicationListSample final : public sampler {
 public:
  errorutil::Error collectNatively() override;
  errorutil::Error collectUsingOSQuery(const std::string&) override { return errorutil::ErrNoOSQuerySupport; }
  nlohmann::ordered_json ToJSON() const override;

  std::vector<managedApplicationEntry> ApplicationEntries;
};

}  // namespace sampler
