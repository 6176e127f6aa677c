#pragma once
// Typed accessors over the server's agent settings (the AgentSettings table). None fails:
// each logs what went wrong and returns its default; only GetProxyInfo and GetHmacKey return
// an error.
// Every call reads the store anew.

#include <cstdint>
#include <string>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

// Addresses; "" means not available.
std::string GetBeaconServer();              // "https://" or "http://" and "Beacon.Server"
std::string GetBeaconEndPoint();            // server, "Beacon.AppPath", "/CheckIn"
bool IsEnrolled();                          // GetBeaconEndPoint() is not empty
std::string GetInterrogatorEndPoint();      // server, "DeviceSamples.AppPath"; "" with SampleCollection off
std::string GetEventLogURL();               // server, "/deviceservices/skmdmsdk/v3/deviceeventlog"
std::string GetCommandProcessorEndpoint();  // server, "VELMOClient.AppPath"
std::string GetVELMOURL();                  // push-channel address

// Numbers as stored; the unit is the consumer's.
int32_t GetBeaconInterval();          // 0 when absent or not a number
int32_t GetSampleTransmitInterval();  // 0 when absent or not a number
int32_t GetBeaconStartDelay();        // at least 15
int32_t GetTransmitStartDelay();      // at least 30
int32_t GetVELMOReconnectInterval();  // 0 when absent; the parser's result when not a number

// The request-signing key, decrypted; "" when none is stored. An error when the store or the
// decryption fails: no request may be signed with the empty key in its place.
errorutil::Result<std::string> GetHmacKey();

struct ProxyInfo {
  std::string server;
  std::string authorization;  // "Basic " and Base64 of "user:password", or ""
};
// The proxy server and its authorization value; with an error the HTTP client sets up no
// proxy from them.
errorutil::Result<ProxyInfo> GetProxyInfo();

std::string GetDeviceUUID();         // "LinuxDeviceUuid"
bool IsDuvoAutoUpgradeEnabled();     // "EnableAutomaticUpdates" is the number 1
std::string GetAgentSettingsID();    // "LinuxProfileID", else the built-in profile id
std::string GetAgentSettingsUUID();  // "LinuxProfileUuid", else GetAgentSettingsID()

}  // namespace datainterface
