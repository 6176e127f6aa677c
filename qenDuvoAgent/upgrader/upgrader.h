#pragma once
// Self-upgrade: the daily check for a newer agent package and its finalisation at start-up.

#include <memory>
#include <string>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/syncutil/channel.h"
#include "qenDuvoAgent/core/configuration_tool.h"

namespace upgrader {

// Starts the install script; a new core::NativeConfigTool when none is put in place.
using upgradeTool = core::upgradeTool;

// Fetches the package into `destination`, then puts exactly one item on one of the queues:
// the response (for 200 and 206 the body is in the file) or an error.
class downloader {
 public:
  virtual ~downloader() = default;
  virtual void Download(const std::string& destination, syncutil::Channel<httputil::DownloadResponse>& responses,
                        syncutil::Channel<errorutil::Error>& errors) = 0;
};

// One upgrade attempt; the job makes a new one for every run.
class Upgrader {
 public:
  // The values the install script is filled with.
  std::string InstallerPath;  // the extras directory and the package id: where the package is stored
  std::string ExtrasPath;     // the extras directory
  std::string ExecPath;       // the package tool for the package's kind; empty for an unknown kind
  std::string LogPath;        // the upgrade log in the log directory

  // Put in place before the check to replace the shell tool or the gateway's request handler.
  std::unique_ptr<upgradeTool> tool;
  std::unique_ptr<downloader> fetcher;

  // Checks the gateway for a newer package and installs it. Expects raised privileges.
  // Errors carry "CheckForUpgrades".
  errorutil::Error CheckForUpgrades();

 private:
  enum class Verdict { GoOn, Stop };

  errorutil::Error checkForUpgrades();
  errorutil::Error initialize();
  errorutil::Error populatePaths();
  std::string getUpgradeCheckURL() const;
  errorutil::Result<int64_t> checkForUpgradeAndDownload();
  errorutil::Result<Verdict> validateVersion() const;
  errorutil::Error validateFileHash();
  errorutil::Error upgradeAgent();
  errorutil::Result<std::string> createManifest() const;
  void deleteUpgradePackage();

  std::string currentVersion;
  std::string downloadedVersion;
  std::string downloadHash;
  // The root-only folder the install script works in, and the package copied into it.
  std::string workFolder;
  std::string workPackage;
};

// Completes an upgrade that the new package left pending; once, at agent start-up.
void finalizeUpgrade();

}  // namespace upgrader
