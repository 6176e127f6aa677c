#pragma once
// The custom-configuration payload: a Puppet manifest applied at install, the Forge modules it
// needs, optionally kept for the agent to apply again on schedule, and an uninstall manifest
// applied at removal. Its tool is a Puppet driver.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qenDuvoAgent/profile/payload.h"

namespace profile {

class customConfigHandler final : public profilePayload {
 public:
  // The fields a payload fills; the text ones are read as booleans where they say so.
  std::string PayloadType;
  std::string Name;  // shown to no one
  std::string InstallManifest;
  std::string RemoveManifest;
  std::string EnforceManifest;     // keep InstallManifest for re-application
  std::string DependencySelected;  // Dependencies apply
  std::string Dependencies;        // Forge module names separated by single blanks

  errorutil::Error install(databaseutil::IDBHandleFactory& store, configurationTool& tool) override;
  void load(const Characteristic& payload) override;
  std::span<const std::string_view> fieldKeys() const override;
  void loadFields(const PayloadFields& fields) override;
  errorutil::Error remove(databaseutil::IDBHandleFactory& store) override;
  errorutil::Error save(std::string_view profileID, databaseutil::IDBHandleFactory& store) override;
  void setupHandler(std::string_view payloadUUID) override;
  errorutil::Error uninstall(bool force, databaseutil::IDBHandleFactory& store, configurationTool& tool) override;

  // The module list in effect: Dependencies split at every blank while DependencySelected is
  // true, else none.
  std::vector<std::string> getDependencies() const;

 private:
  errorutil::Error preserveManifest() const;
  errorutil::Result<int> configureManifest(payloadAction action, bool removeModules,
                                           const std::vector<std::string>& modules, configurationTool& tool) const;

  std::string payloadUUID;  // names the kept manifest and keys the stored row
};

// The path of the kept manifest of a payload: "<uuid>.pp" in the kept-manifest folder. A uuid
// that is not one file-name component names none ("invalid payload uuid").
errorutil::Result<std::string> KeptManifestPath(std::string_view payloadUUID);

}  // namespace profile
