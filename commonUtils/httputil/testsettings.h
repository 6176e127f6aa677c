#pragma once
// Settings for tests: fixed values that a test may change, served through a SettingsSource.

#include <chrono>

#include "commonUtils/httputil/settings.h"

namespace httputil {

struct TestSettings {
  std::string key = "device-signing-key";
  errorutil::Error keyErr;  // set: the key cannot be read
  std::string deviceID = "DEV-0A1B";
  std::string bundleID = "group-42";
  int64_t platformType = 12;
  errorutil::Result<datainterface::ProxyInfo> proxy{{}, errorutil::Error("getProxyInfo: empty proxy server value")};
  int64_t timeoutSec = 0;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::seconds(1709647629));

  SettingsSource source{[this] { return errorutil::Result<std::string>{key, keyErr}; },
                        [this] { return deviceID; },
                        [this] { return bundleID; }, [this] { return platformType; },
                        [this] { return proxy; },    [this] { return timeoutSec; },
                        [this] { return now; }};

  TestSettings() = default;
  TestSettings(const TestSettings&) = delete;
  TestSettings& operator=(const TestSettings&) = delete;
};

}  // namespace httputil
