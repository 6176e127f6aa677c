#pragma once
// What the client reads from the agent's settings, and its clock. A handler reads them
// through a SettingsSource; the default one reads the agent's store, tests put their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "commonUtils/errorutil/error.h"

namespace httputil {

// The settings proxy: its URL text and the ready "Proxy-Authorization" value (empty without
// credentials), or an error when none is configured or its credentials are incomplete.
struct ProxyInfo {
  std::string server;
  std::string authorization;
  errorutil::Error err;
};

struct SettingsSource {
  std::function<std::string()> hmacKey;
  std::function<std::string()> deviceID;
  std::function<std::string()> bundleID;
  std::function<int64_t()> platformType;
  std::function<ProxyInfo()> proxyInfo;
  std::function<int64_t()> httpTimeoutSec;  // connect time-out; 0 when not set
  std::function<std::chrono::system_clock::time_point()> now;
};

// Reads the agent's store at every call.
const SettingsSource& DefaultSettings();

}  // namespace httputil
