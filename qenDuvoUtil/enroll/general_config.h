#pragma once
// The installation's general configuration ("GeneralConfig.conf"), which the enrollment copies
// into generic data before anything else.

#include <string>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"

namespace enroll {

struct GenCfgAgent {
  std::string Bundle;
  std::string HTTPRetries;
  std::string HTTPTimeOutSecond;
  std::string Model;
  std::string Platform;
  std::string RegisterDeviceRetries;
  std::string Version;
  std::string InstalledSize;
  std::string Installer;
};

struct GenCfgUserInfo {
  std::string GroupID;
  std::string RemoveUserOnUninstall;
  std::string UserID;
  std::string UserName;
};

struct GenCfgXML {
  GenCfgAgent agent;
  GenCfgUserInfo userInfo;
};

// Errors carry "configutil.ReadGeneralConfig"; the record holds what was read.
errorutil::Result<GenCfgXML> ReadGeneralConfig(const std::string& path);

// Reads the file of the configuration directory and stores every field under its own name.
errorutil::Error saveGeneralConfigToDB(databaseutil::IDBHandleFactory& handle);

}  // namespace enroll
