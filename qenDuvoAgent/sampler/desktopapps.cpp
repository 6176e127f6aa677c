// The desktop-entry source of the application list.
#include <filesystem>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/read.h"
#include "datainterface/hostfacts.h"
#include "datainterface/packages.h"
#include "logger/logger.h"
#include "qenDuvoAgent/sampler/applist.h"
#include "qenDuvoAgent/sampler/desktopentry.h"

namespace sampler {
namespace {

constexpr char kSection[] = "Desktop Entry";
// The desktop whose entries are listed.
constexpr std::string_view kDesktop = "unity";

// The package an entry belongs to: the file's name when that is an installed package, else the
// program its "Exec" line starts; "" when neither is installed.
std::string InstalledPackageOf(const std::string& path, const desktopEntry& entry) {
  std::string candidate = std::filesystem::path(path).stem().string();
  if (datainterface::IsAppIDExist(candidate)) return candidate;
  const std::string exec = entry.Value(kSection, "Exec");
  candidate = exec.substr(0, exec.find(' '));
  if (candidate.starts_with('/')) candidate = std::filesystem::path(candidate).filename().string();
  return datainterface::IsAppIDExist(candidate) ? candidate : std::string();
}

}  // namespace

errorutil::Error applicationListSample::getDesktopApps(const std::string& folder) {
  auto [paths, err] = filesystemutil::GetFileList(folder, "*.desktop");
  if (err) return errorutil::Wrap("getDesktopApps", err);
  for (const auto& path : paths) {
    auto [text, readErr] = filesystemutil::ReadWholeFile(path);
    errorutil::Result<desktopEntry> entry{{}, readErr};
    if (!readErr) entry = desktopEntry::Parse(text);
    if (entry.err) {
      logger::E("getDesktopApps: loading {}, error: {}", path, entry.err);
      continue;
    }
    const desktopEntry& desktop = entry.value;
    if (desktop.True(kSection, "NoDisplay")) continue;
    const std::string notShowIn = desktop.Value(kSection, "NotShowIn");
    if (notShowIn.find(kDesktop) != std::string::npos) continue;
    const std::string onlyShowIn = desktop.Value(kSection, "OnlyShowIn");
    if (!onlyShowIn.empty() && onlyShowIn.find(kDesktop) == std::string::npos) continue;
    const std::string packageID = InstalledPackageOf(path, desktop);
    if (packageID.empty()) continue;
    desktopApps_[packageID] = desktop.Value(kSection, "Name");
  }
  return {};
}

errorutil::Error applicationListSample::collectDesktopAppsSample() {
  if (auto err = getDesktopApps(kDesktopEntriesFolder)) return errorutil::Wrap("collectDesktopAppsSample", err);
  const bool hasPackageManager = !datainterface::DefaultPackageManager().empty();
  for (const auto& [packageID, name] : desktopApps_) {
    if (hasPackageManager) {
      ApplicationEntries.push_back(collectFromPackageManager(packageID));
    } else {
      ApplicationEntries.push_back({.Name = name, .Identifier = packageID});
    }
  }
  return {};
}

}  // namespace sampler
