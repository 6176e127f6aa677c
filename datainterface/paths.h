#pragma once
// The installation's directories as the programs use them, and the fixed sub-directories of the
// data directory. These only build names (never cached); creating the folders is the callers'
// business.

#include <string>

namespace datainterface {

std::string GetHomeDir();
std::string GetIPCDir();
std::string GetBinDir();
std::string GetDataDir();
std::string GetConfigDir();
std::string GetShareDir();
std::string GetLogDir();
std::string GetExtrasDirectory();

std::string GetCacheDir();                     // <data>/Cache
std::string GetProfileCacheDir();              // <data>/Cache/Profile
std::string GetAppsDirectory();                // <data>/Cache/Apps
std::string GetPuppetForgeModuleDir();         // <data>/Puppet/modules
std::string GetPuppetManifestDir();            // <data>/Puppet/manifest
std::string GetPuppetPersistManifestDir();     // <data>/Puppet/persist
std::string GetSensorPath();                   // <data>/Sensor
std::string GetDuvoCertsPath();                // <data>/Certs
std::string GetManagedAppMetadataDirectory();  // <data>/ManagedApps/Installed

}  // namespace datainterface
