/*
 * Holds two checks on a downloaded package. The version check compares the offered version with
 * the running one and answers with a verdict, where a stop may come with or without an error. The
 * hash check first has TakePackage copy the download into a work folder, then hashes that copy,
 * and leaves the copy's location in workFolder and workPackage. Refusals are also published as
 * failed upgrade events.
 */
#include <fmt/format.h>
#include <strings.h>

#include <vector>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "logger/logger.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoAgent/upgrader/steps.h"
#include "qenDuvoAgent/upgrader/upgrader.h"

namespace upgrader {
namespace {

constexpr std::string_view kHashMismatch = "Could not verify authenticity of downloaded file: file hash mismatch";

// The parts are views into the caller's text, which must outlive them. Empty parts count: "1..2"
// gives three, and an empty text gives one.
std::vector<std::string_view> SplitAtDots(std::string_view version) {
  std::vector<std::string_view> parts;
  for (size_t dot; (dot = version.find('.')) != std::string_view::npos; version.remove_prefix(dot + 1)) {
    parts.push_back(version.substr(0, dot));
  }
  parts.push_back(version);
  return parts;
}

}  // namespace

errorutil::Result<Upgrader::Verdict> Upgrader::validateVersion() const {
  if (downloadedVersion.empty()) {
    logger::W("Server did not report duvo version, attempting upgrade");
    return {Verdict::GoOn, {}};
  }
  std::vector<std::string_view> offered = SplitAtDots(downloadedVersion);
  if (offered.size() == 3) offered.push_back("0");
  if (offered.size() != SplitAtDots(currentVersion).size()) {
    PublishUpgradeEvent("validateVersion", kUpgradeFailed,
                        fmt::format("Inconsistency in version [{}] provided by server", downloadedVersion));
    return {Verdict::Stop, errorutil::Errorf("validateVersion", "inconsistent version received from server: {}",
                                             downloadedVersion)};
  }
  if (core::CompareVersions(downloadedVersion, currentVersion) <= 0) {
    const std::string text =
        fmt::format("Duvo already at latest version: {}, downloaded version: {}", currentVersion, downloadedVersion);
    PublishUpgradeEvent("validateVersion", kUpgradeFailed, text);
    logger::I("{}", text);
    return {Verdict::Stop, {}};
  }
  return {Verdict::GoOn, {}};
}

errorutil::Error Upgrader::validateFileHash() {
  constexpr std::string_view kPrefix = "validateFileHash";
  const auto mismatch = [&] {
    PublishUpgradeEvent(kPrefix, kUpgradeFailed, kHashMismatch);
    return errorutil::Errorf(kPrefix, "{}", kHashMismatch);
  };
  // Refused before the copy, so no work folder is made for it.
  if (downloadHash.empty()) return mismatch();

  auto [copy, copyErr] = TakePackage(InstallerPath);
  if (copyErr) return errorutil::Wrap(kPrefix, copyErr);
  // Recorded before hashing, because the folder stays on disk when a later step fails.
  workFolder = copy.folder;
  workPackage = copy.package;
  auto [hash, hashErr] = filesystemutil::FileHash(workPackage);
  if (hashErr) return errorutil::Wrap(kPrefix, hashErr);
  if (strcasecmp(hash.c_str(), downloadHash.c_str()) != 0) return mismatch();
  return {};
}

}  // namespace upgrader
