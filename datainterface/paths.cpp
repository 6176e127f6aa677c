/*
 * Resolves directory names afresh on each call. One group of accessors passes configutil's answer
 * straight through; the other goes through UnderData, which joins a fixed name to the current data
 * directory. The Profile and Apps folders are built on GetCacheDir, so moving the cache moves them
 * too.
 */
#include "datainterface/paths.h"

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"

namespace datainterface {
namespace {

std::string UnderData(std::string_view name) {
  return errorutil::JoinPath({configutil::DataDirectory(), name});
}

}  // namespace

std::string GetHomeDir() { return configutil::HomeDirectory(); }
std::string GetIPCDir() { return configutil::IPCDirectory(); }
std::string GetBinDir() { return configutil::BinDirectory(); }
std::string GetDataDir() { return configutil::DataDirectory(); }
std::string GetConfigDir() { return configutil::ConfigDirectory(); }
std::string GetShareDir() { return configutil::ShareDirectory(); }
std::string GetLogDir() { return configutil::LogDirectory(); }
std::string GetExtrasDirectory() { return configutil::ExtrasDirectory(); }

// The leading slash matters only when the data directory is empty: the result is then "/Cache",
// whereas "Sensor/" gives the relative "Sensor".
std::string GetCacheDir() { return UnderData("/Cache/"); }
std::string GetProfileCacheDir() { return errorutil::JoinPath({GetCacheDir(), "Profile"}); }
std::string GetAppsDirectory() { return errorutil::JoinPath({GetCacheDir(), "Apps"}); }
std::string GetPuppetForgeModuleDir() { return UnderData("Puppet/modules/"); }
std::string GetPuppetManifestDir() { return UnderData("Puppet/manifest/"); }
std::string GetPuppetPersistManifestDir() { return UnderData("Puppet/persist"); }
std::string GetSensorPath() { return UnderData("Sensor/"); }
std::string GetDuvoCertsPath() { return UnderData("Certs/"); }
std::string GetManagedAppMetadataDirectory() { return UnderData("ManagedApps/Installed"); }

}  // namespace datainterface
