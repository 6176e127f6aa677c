#pragma once
// The command line as records: one per command, its options as fields, and Execute, which
// runs the command after a successful parse with the left-over positional arguments (every
// command ignores them). A failure's text is the user's message.

#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

using Args = std::vector<std::string>;

struct EnrollCommand {
  std::string UserName;
  std::string Password;
  std::string GroupID;
  std::string AuthToken;
  std::string Server;
  bool OpenEnroll = false;
  std::string ProxyServer;
  std::string ProxyPassword;
  std::string ProxyUserName;
  std::string SamlCB;
  errorutil::Error Execute(const Args& args);
};

struct BeaconCommand {
  errorutil::Error Execute(const Args& args);
};

struct SampleCommand {
  std::string SampleType = "all";
  errorutil::Error Execute(const Args& args);
};

struct SensorCommand {
  std::string Name;
  bool Sync = false;
  bool GetSensors = false;
  bool Pretty = false;
  errorutil::Error Execute(const Args& args);
};

struct PuppetCommand {
  bool Install = false;
  bool Uninstall = false;
  errorutil::Error Execute(const Args& args);
};

struct ServiceCommand {
  bool Stop = false;
  bool Start = false;
  bool Restart = false;
  errorutil::Error Execute(const Args& args);
};

struct UpgradeCommand {
  bool DBMigrate = false;
  std::string AgentVersion;
  errorutil::Error Execute(const Args& args);
};

struct UnenrollCommand {
  bool SkipAppRemoval = false;
  errorutil::Error Execute(const Args& args);
};

struct UninstallCommand {
  errorutil::Error Execute(const Args& args);
};

struct DSMClientCommand {
  bool Sync = false;
  errorutil::Error Execute(const Args& args);
};

struct CookieReadCommand {
  std::string CookieName;
  errorutil::Error Execute(const Args& args);
};

struct LogsCommand {
  bool Collect = false;
  std::string LogPath;
  errorutil::Error Execute(const Args& args);
};

struct StatusCommand {
  bool Apps = false;
  bool Dependency = false;
  bool Enroll = false;
  bool Profile = false;
  bool FeatureFlag = false;
  bool Pretty = false;
  errorutil::Error Execute(const Args& args);
};

struct FeatureFlagCommand {
  std::string Name;
  bool Enable = false;
  bool Disable = false;
  bool Status = false;  // accepted, no effect
  errorutil::Error Execute(const Args& args);
};

struct DeviceWipeCommand {
  errorutil::Error Execute(const Args& args);
};

struct Options {
  bool AgentVersion = false;  // set by -v among other arguments; nothing reads it
  EnrollCommand EnrollCMD;
  BeaconCommand BeaconCMD;
  SampleCommand SampleCMD;
  SensorCommand SensorCMD;
  PuppetCommand PuppetCMD;
  ServiceCommand ServiceCMD;
  UpgradeCommand UpgradeCMD;
  UnenrollCommand UnenrollCMD;
  UninstallCommand UninstallCMD;
  DSMClientCommand DSMClientCMD;
  CookieReadCommand CookieRead;
  LogsCommand LogsCMD;
  StatusCommand StatusCMD;
  FeatureFlagCommand FeatureFlagCMD;
  DeviceWipeCommand DeviceWipeCMD;
};

// Success lines of the commands go to standard output, one per call.
void PrintResult(std::string_view line);

}  // namespace qenduvoutil
