#pragma once
// The ApplicationListV2 kind: the managed apps of the ManagedApps table, the built-in entries
// (the agent, the remote-support client, Puppet, osquery), the desktop entries of installed
// packages and the snaps, each application listed once under the first entry with its
// identifier. Natively only; only a missing agent version fails it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qenDuvoAgent/sampler/record.h"

namespace sampler {

inline constexpr char kDesktopEntriesFolder[] = "/usr/share/applications";
inline constexpr char kTandroFolder[] = "/opt/obrinth/qen-tandro";
inline constexpr char kOSQueryFolder[] = "/opt/osquery";

struct applicationEntry {
  std::string Name;
  int64_t DynamicSize = 0;  // bytes
  std::string Version;
  std::string Identifier;
  std::string AppType;          // managed apps: the stored SourceType
  std::string ApplicationUUID;  // managed apps: the stored AppID
  bool IsEnriched = false;
  bool operator==(const applicationEntry&) const = default;
};

// The size text of a snap ("49MB", "1.5GB") in bytes: its first digits times the unit.
int64_t parseSnapSize(std::string_view text);

class applicationListSample final : public sampler {
 public:
  errorutil::Error collectNatively() override;
  errorutil::Error collectUsingOSQuery(const std::string&) override { return errorutil::ErrNoOSQuerySupport; }
  nlohmann::ordered_json ToJSON() const override;

  std::vector<applicationEntry> ApplicationEntries;

  // The sources, each appending to ApplicationEntries.
  void getManaged();
  errorutil::Error collectDefaultSample();
  errorutil::Error collectDesktopAppsSample();
  errorutil::Error collectSnapSample();

  // Fills the desktop-entry map from the "*.desktop" files of the folder that the package
  // manager reports installed. Errors carry "getDesktopApps".
  errorutil::Error getDesktopApps(const std::string& folder);
  // Version and size of the package, named as the desktop-entry map names it.
  applicationEntry collectFromPackageManager(const std::string& packageID) const;

 private:
  // Package id to display name, for this collection only.
  std::map<std::string, std::string> desktopApps_;
};

}  // namespace sampler
