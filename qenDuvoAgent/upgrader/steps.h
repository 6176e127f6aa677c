#pragma once
// The upgrader's pieces below the check itself: the package tool and the install scripts, the
// root-only folder the install works in, and the leftovers the finalisation removes.

#include <cstdint>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace upgrader {

inline constexpr int32_t kUpgradeSucceeded = 1227;
inline constexpr int32_t kUpgradeFailed = 1228;

// Sends a device event of the upgrade; a failure is logged as "<caller>: <error>".
void PublishUpgradeEvent(std::string_view caller, int32_t code, std::string_view text);

// The package tool for the last dot-separated part of the package id; "" for an unknown kind.
std::string PackageToolFor(std::string_view packageID);

// The install script template for the generic-data value Installer; "" when there is none.
std::string_view InstallScriptTemplate(std::string_view installer);

// "<extras directory>/agentupgrade.pp", which the finalisation removes.
errorutil::Result<std::string> ManifestPath();

// The package copied into a new folder that only root can change ("<home>/agentupgrade.XXXXXX"),
// so that the bytes whose hash is checked are the bytes installed: the download, in the
// service account's folder, is opened without following a link, made root's and 0600
// through its descriptor and copied from there.
struct WorkCopy {
  std::string folder;
  std::string package;  // <folder>/<the download's name>
};
errorutil::Result<WorkCopy> TakePackage(const std::string& download);

// Removes a work folder with everything in it; needs root. Failures are logged under `caller`.
void RemoveWorkFolder(std::string_view caller, const std::string& folder);

// Removes every work folder, raising privileges only when there is one.
void RemoveWorkFolders(std::string_view caller);

}  // namespace upgrader
