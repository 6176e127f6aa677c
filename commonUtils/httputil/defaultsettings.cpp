/*
 * Wires the HTTP settings to datainterface's getters and the system clock, in one object built on
 * first use and shared afterwards.
 */
#include "commonUtils/httputil/settings.h"
#include "datainterface/genericdata.h"

namespace httputil {

const SettingsSource& DefaultSettings() {
  // The initialisers go by position, so their order matters.
  static const SettingsSource source{
      datainterface::GetHmacKey,      datainterface::GetDeviceID,  datainterface::GetBundleID,
      datainterface::GetPlatformType, datainterface::GetProxyInfo, datainterface::GetHTTPTimeoutSec,
      [] { return std::chrono::system_clock::now(); }};
  return source;
}

}  // namespace httputil
