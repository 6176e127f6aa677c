/*
 * Turns stored agent settings into addresses, numbers, a signing key and identifiers, choosing a
 * fallback when a value cannot be read. An accessor opens a handle on the settings table and lends
 * it to a helper, which reads, checks and combines the texts. Address helpers pass failure upwards
 * as an empty string, so a caller tests for that before appending anything. Two results build on
 * other accessors: enrollment follows from the check-in address, and the profile UUID falls back
 * to the profile id.
 */
#include "datainterface/agentsettings.h"

#include "commonUtils/cryptoutil/encoding.h"
#include "datainterface/featureflags.h"
#include "datainterface/secret.h"
#include "datainterface/settingsstore.h"
#include "logger/logger.h"

namespace datainterface {

using databaseutil::DBTable;
using databaseutil::IDBHandleFactory;

namespace {

constexpr char kDefaultAgentSettingsID[] = "d078616f-7df7-4862-9c47-c00b7702e6f1";

// The accessors dereference this as a temporary, which lives until the full call expression ends;
// a helper must not keep the reference.
std::unique_ptr<IDBHandleFactory> Settings() { return NewTableHandle(DBTable::AgentSettings); }

std::string getBeaconServer(IDBHandleFactory& handle) {
  auto [server, err] = ReadText(handle, "Beacon.Server");
  if (err) {
    logger::E("getBeaconServer: {}", err);
    return "";
  }
  // A failed read here is not fatal: the address is still returned, with the http scheme.
  auto [useSSL, sslErr] = ReadText(handle, "Beacon.UseSSL");
  if (sslErr) {
    logger::W("getBeaconServer: Getting useSSL value failed. Setting default as false, error: {}", sslErr);
  }
  // The comparison is on exact text: "1" gives https, while "true", "01" and " 1" give http.
  return (useSSL == "1" ? "https://" : "http://") + server;
}

// The server followed by the text under `key`; "" with an entry under `prefix` when either
// is missing. `serverMessage` is the accessor's own entry for a missing server.
std::string ServerAnd(IDBHandleFactory& handle, std::string_view prefix, std::string_view serverMessage,
                      const std::string& key) {
  if (auto err = handle.Initialize()) {
    logger::E("{}: {}", prefix, err);
    return "";
  }
  const std::string server = getBeaconServer(handle);
  // The cause is already logged by getBeaconServer, so a server that cannot be read leaves two
  // entries.
  if (server.empty()) {
    logger::E("{}: {}", prefix, serverMessage);
    return "";
  }
  auto [path, err] = ReadText(handle, key);
  if (err) {
    logger::E("{}: {}", prefix, err);
    return "";
  }
  // No separator is inserted, so the stored path must bring its own leading slash.
  return server + path;
}

std::string getBeaconEndPoint(IDBHandleFactory& handle) {
  const std::string url = ServerAnd(handle, "getBeaconEndPoint", "getBeaconServer failed", "Beacon.AppPath");
  // Without the empty check a failure would become "/CheckIn", and IsEnrolled would report true.
  return url.empty() ? "" : url + "/CheckIn";
}

std::string getInterrogatorEndPoint(IDBHandleFactory& handle) {
  const std::string url =
      ServerAnd(handle, "getInterrogatorEndPoint", "getBeaconServer failed.", "DeviceSamples.AppPath");
  if (url.empty()) return "";
  // Checked after the address is complete, so a missing server or path is logged as such and not
  // as a disabled feature.
  if (!IsFeatureEnabled("SampleCollection")) {
    logger::E("getInterrogatorEndPoint: SampleCollection feature flag disabled");
    return "";
  }
  logger::D("Interrogator URL: {}", url);
  return url;
}

std::string getEventLogURL(IDBHandleFactory& handle) {
  if (auto err = handle.Initialize()) {
    logger::E("getEventLogURL: {}", err);
    return "";
  }
  const std::string server = getBeaconServer(handle);
  if (server.empty()) {
    logger::E("getEventLogURL: getBeaconServer failed.");
    return "";
  }
  return server + "/deviceservices/skmdmsdk/v3/deviceeventlog";
}

std::string getVELMOURL(IDBHandleFactory& handle) {
  // One error covers both reads, so a missing port also yields no address.
  auto [address, err] = ReadTwoTexts(handle, "VELMOClient.Server", "VELMOClient.VLMPort");
  if (err) {
    logger::E("getVELMOURL: {}", err);
    return "";
  }
  // The scheme is fixed and does not follow Beacon.UseSSL. The query parameter is left without a
  // value.
  return "https://" + address.first + ":" + address.second + "/velmo?velmosessionid=";
}

// A number of at least `minimum`; anything else gives the minimum without an entry.
int32_t NumberAtLeast(IDBHandleFactory& handle, const std::string& key, int32_t minimum) {
  const NumberRead number = ReadNumber(handle, key);
  // The errors are tested before the value because an out-of-range parse can carry a clamped
  // number: "2147483648" with minimum 30 must give 30, not INT32_MAX.
  return number.readErr || number.parseErr || number.value < minimum ? minimum : number.value;
}

int32_t getVELMOReconnectInterval(IDBHandleFactory& handle) {
  const NumberRead number = ReadNumber(handle, "VELMOClient.ReconnectIntervalSec");
  if (number.readErr) {
    logger::E("getVELMOReconnectInterval: {}", number.readErr);
    return 0;
  }
  // A parse failure is logged but does not replace the value: "abc" gives 0 and "99999999999"
  // gives INT32_MAX.
  if (number.parseErr) logger::E("getVELMOReconnectInterval: {}", number.parseErr);
  return number.value;
}

errorutil::Result<std::string> getHmacKey(IDBHandleFactory& handle) {
  const auto stored = ReadText(handle, "AuthenticationToken");
  // A failed read passes through unchanged and skips decryption, so the one check below covers
  // both steps.
  auto key = stored.err ? stored : RevealSecret(stored.value);
  if (!key.err) return key;
  logger::E("getHmacKey: {}", key.err);
  if (NothingStored(key.err)) return {"", {}};  // no key: requests are signed with the empty one
  return {"", errorutil::Wrap("getHmacKey", key.err)};
}

errorutil::Result<ProxyInfo> getProxyInfo(IDBHandleFactory& handle) {
  if (auto err = handle.Initialize()) return {{}, errorutil::Wrap("getProxyInfo", err)};
  auto [server, err] = ReadText(handle, "Beacon.ProxyName");
  if (err) return {{}, errorutil::Wrap("getProxyInfo", err)};
  if (server.empty()) return {{}, errorutil::Errorf("getProxyInfo", "empty proxy server value")};

  // The read error is dropped on purpose of the checks below, where an absent user name counts as
  // an empty one.
  const std::string user = ReadText(handle, "Beacon.UserName").value;
  std::string password;
  if (auto [stored, readErr] = ReadText(handle, "Beacon.Password"); !readErr) {
    auto [revealed, revealErr] = RevealSecret(stored);
    if (revealErr) logger::E("getProxyInfo: proxy password: {}", revealErr);
    password = std::move(revealed);
    // Nothing from a failed decryption may reach the authorization value; the empty password then
    // leads to the error below if a user name is set.
    if (revealErr) password.clear();
  }
  // No credentials at all is a valid setup: a proxy without authorization.
  if (user.empty() && password.empty()) return {{std::move(server), ""}, {}};
  if (user.empty() || password.empty()) {
    // The server is filled in even here, so callers must test the error and not the server.
    return {{std::move(server), ""}, errorutil::Errorf("getProxyInfo", "proxy username/password empty")};
  }
  // For "user" and "pass" this encodes "user:pass", giving "Basic dXNlcjpwYXNz".
  return {{std::move(server), "Basic " + cryptoutil::Base64Encode(user + ":" + password)}, {}};
}

std::string getDeviceUUID(IDBHandleFactory& handle) {
  auto [uuid, err] = ReadText(handle, "LinuxDeviceUuid");
  if (err) logger::E("getDeviceUUID: {}", err);
  return uuid;
}

bool isDuvoAutoUpgradeEnabled(IDBHandleFactory& handle) {
  const NumberRead number = ReadNumber(handle, "EnableAutomaticUpdates");
  if (number.readErr || number.parseErr) {
    logger::D("isDuvoAutoUpgradeEnabled: {}", number.readErr ? number.readErr : number.parseErr);
    return false;
  }
  // Compared as a number, unlike Beacon.UseSSL, so "01" also enables it.
  return number.value == 1;
}

std::string getAgentSettingsID(IDBHandleFactory& handle) {
  auto [id, err] = ReadText(handle, "LinuxProfileID");
  return err ? kDefaultAgentSettingsID : id;
}

std::string getAgentSettingsUUID(IDBHandleFactory& handle) {
  // The exported accessor uses its own handle and already applies the built-in default, so a
  // fallback id exists before the UUID is read.
  std::string id = GetAgentSettingsID();
  auto [uuid, err] = ReadText(handle, "LinuxProfileUuid");
  return err ? id : uuid;
}

}  // namespace

std::string GetBeaconServer() { return getBeaconServer(*Settings()); }
std::string GetBeaconEndPoint() { return getBeaconEndPoint(*Settings()); }
bool IsEnrolled() { return !GetBeaconEndPoint().empty(); }
std::string GetInterrogatorEndPoint() { return getInterrogatorEndPoint(*Settings()); }
std::string GetEventLogURL() { return getEventLogURL(*Settings()); }
std::string GetCommandProcessorEndpoint() {
  return ServerAnd(*Settings(), "getCommandProcessorEndpoint", "getBeaconServer failed.",
                   "VELMOClient.AppPath");
}
std::string GetVELMOURL() { return getVELMOURL(*Settings()); }

int32_t GetBeaconInterval() {
  // Silent means unparsable text gives 0 without an entry, while an absent setting is still
  // logged. There is no lower bound.
  return NumberOrZero(*Settings(), "getBeaconInterval", "SKService.BeaconIntervalSec", ParseFailure::Silent);
}
int32_t GetSampleTransmitInterval() {
  return NumberOrZero(*Settings(), "getSampleTransmitInterval", "SKService.TransmitIntervalSec",
                      ParseFailure::Silent);
}
int32_t GetBeaconStartDelay() { return NumberAtLeast(*Settings(), "SKService.BeaconStartupDelaySec", 15); }
int32_t GetTransmitStartDelay() {
  return NumberAtLeast(*Settings(), "SKService.TransmitStartupDelaySec", 30);
}
int32_t GetVELMOReconnectInterval() { return getVELMOReconnectInterval(*Settings()); }

errorutil::Result<std::string> GetHmacKey() { return getHmacKey(*Settings()); }
errorutil::Result<ProxyInfo> GetProxyInfo() { return getProxyInfo(*Settings()); }
std::string GetDeviceUUID() { return getDeviceUUID(*Settings()); }
bool IsDuvoAutoUpgradeEnabled() { return isDuvoAutoUpgradeEnabled(*Settings()); }
std::string GetAgentSettingsID() { return getAgentSettingsID(*Settings()); }
std::string GetAgentSettingsUUID() { return getAgentSettingsUUID(*Settings()); }

}  // namespace datainterface
