#pragma once
// The Puppet driver: the configuration tool of custom-configuration payloads (a manifest is
// applied with "puppet apply", the Forge modules it needs are installed and removed), the
// re-application of kept manifests, and the lookup of the puppet program.
//
// Puppet runs as the current identity: root while the caller holds the raised privileges.
// Its folders lie in the data folder of the service account, so root reads and writes the
// manifests there only through the root-safe file interface, and puppet reads a manifest from
// the descriptor that was checked, never by its path again.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/processutil/process.h"
#include "qenDuvoAgent/core/configuration_tool.h"

namespace puppet {

// Given to every puppet run: its terminal colour codes would reach the device events and the log.
inline constexpr char kNoColour[] = "--color=false";

// Path of the puppet program: "puppet" on the program search path, "/usr/bin/puppet",
// "/usr/local/bin/puppet" or "/opt/puppetlabs/bin/puppet". Errors are the lookup's.
errorutil::Result<std::string> GetPuppetAppPath();

// Applies every kept manifest again, all of them whatever the others do. Nothing to do
// without the kept-manifest folder. Errors carry "ReapplyManifest"; the last failure wins.
errorutil::Error ReapplyManifest();

// One per payload operation. A run's exit status is puppet's own ("--detailed-exitcodes": 0 and
// 2 are success), -1 when a signal ended it, and 1 with an error when it could not be run.
class Puppet final : public core::configurationTool {
 public:
  // The account ApplyStandalone runs puppet as; empty means the service account.
  std::string User;

  // Appends "profile: " and the text; an empty text adds nothing.
  void AddEventMsg(std::string_view text) override;
  // Writes the manifest as "<name>.pp" in the manifest folder, applies it and removes it. The
  // name (the payload uuid) must be one file-name component. Errors carry "puppet.Apply".
  errorutil::Result<int> Apply(std::string_view manifest, std::string_view name) override;
  std::string EventMsg() const override;
  // Installs each named Forge module into the module folder; the first failure ends the list.
  // Errors carry "puppet.InstallDependencies".
  errorutil::Error InstallDependencies(const std::vector<std::string>& names) override;
  // Removes each named module from the module folder; a failure is logged and the next one
  // goes on. Fails only without puppet ("puppet.UninstallDependencies").
  errorutil::Error UninstallDependencies(const std::vector<std::string>& names) override;

  // Writes the manifest to `manifestPath` and starts puppet on it as User, detached, with its
  // output appended to `logPath`; returns without waiting. Errors carry "ApplyStandalone".
  errorutil::Error ApplyStandalone(std::string_view manifest, const std::string& manifestPath,
                                   const std::string& logPath);

  // The runner of ApplyStandalone, made there on first use; a test may put its own here.
  std::unique_ptr<processutil::IProcessUtil> proc;

 private:
  // The puppet program; without it the event message says so and the lookup's error comes
  // back behind `prefix`.
  errorutil::Result<std::string> findPuppet(std::string_view prefix);

  std::string eventMsg_;
};

}  // namespace puppet
