#pragma once
// What the client reads from the agent's settings, and its clock. A handler reads them
// through a SettingsSource; the default one reads the agent's store, tests put their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "commonUtils/errorutil/error.h"
#include "datainterface/agentsettings.h"

namespace httputil {

struct SettingsSource {
  std::function<errorutil::Result<std::string>()> hmacKey;  // an error stops a signed request
  std::function<std::string()> deviceID;
  std::function<std::string()> bundleID;
  std::function<int64_t()> platformType;
  // The proxy's URL text and ready "Proxy-Authorization" value, or an error when none is
  // configured or its credentials are incomplete.
  std::function<errorutil::Result<datainterface::ProxyInfo>()> proxyInfo;
  std::function<int64_t()> httpTimeoutSec;  // connect time-out; 0 when not set
  std::function<std::chrono::system_clock::time_point()> now;
};

// Reads the agent's store at every call.
const SettingsSource& DefaultSettings();

}  // namespace httputil
