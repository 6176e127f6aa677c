// The agent-settings accessors over the process store, inside the sandbox.
#include "datainterface/agentsettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include "commonUtils/cryptoutil/aes.h"
#include "datainterface/storetest.h"

namespace datainterface {
namespace {

using databaseutil::DBTable;

class AgentSettings : public testing::StoreTest {
 protected:
  // Builds a secret in its stored form, so a test can write it directly as a setting.
  static std::string Encrypted(const std::string& plain) {
    auto [cipher, err] = cryptoutil::AESEncryptString(plain, "");
    // EXPECT is used because ASSERT needs a function returning void; the error text is shown if
    // encryption fails.
    EXPECT_FALSE(err) << err.Text();
    // The marker is what tells an encrypted value from a clear one: text without it comes back
    // from GetHmacKey unchanged.
    return "{AES-CBC}" + cipher;
  }
};

// Nothing is written before the calls, so the expected values are the fallbacks themselves,
// including the minimum delays of 15 and 30.
TEST_F(AgentSettings, EmptyStoreGivesTheDefaults) {
  EXPECT_EQ(GetBeaconServer(), "");
  EXPECT_EQ(GetBeaconInterval(), 0);
  EXPECT_EQ(GetSampleTransmitInterval(), 0);
  EXPECT_EQ(GetBeaconStartDelay(), 15);
  EXPECT_EQ(GetTransmitStartDelay(), 30);
  EXPECT_EQ(GetVELMOReconnectInterval(), 0);
  EXPECT_EQ(GetAgentSettingsID(), "d078616f-7df7-4862-9c47-c00b7702e6f1");
  EXPECT_EQ(GetAgentSettingsUUID(), "d078616f-7df7-4862-9c47-c00b7702e6f1");
  EXPECT_EQ(GetVELMOURL(), "");
  // Only the value is compared here; whether an error comes with it is covered by the test for
  // keys that are not stored.
  EXPECT_EQ(GetHmacKey().value, "");
  EXPECT_EQ(GetDeviceUUID(), "");
  EXPECT_FALSE(IsDuvoAutoUpgradeEnabled());
  for (const auto& url : {GetEventLogURL(), GetCommandProcessorEndpoint(), GetInterrogatorEndPoint()}) {
    EXPECT_EQ(url, "");
  }

  // The capture starts after the calls above, so their entries do not count towards the two
  // expected below.
  testing::LogCapture enrolledLog;
  EXPECT_FALSE(IsEnrolled());
  const auto entries = enrolledLog.Entries();
  // ASSERT stops the test here on a wrong count, because the next lines index both entries.
  ASSERT_EQ(entries.size(), 2u) << enrolledLog.Text();
  // The order matters: the read failure is logged first by the inner helper, then the endpoint
  // helper adds its own entry.
  EXPECT_TRUE(entries[0].starts_with("E getBeaconServer: dbHandler.Read: ")) << entries[0];
  EXPECT_EQ(entries[1], "E getBeaconEndPoint: getBeaconServer failed");
}

TEST_F(AgentSettings, SchemeIsHttpsOnlyForExactlyOne) {
  Setting("Beacon.Server", "dev.example.com:8443");
  const struct {
    const char* useSSL;  // nullptr: absent
    const char* server;
    bool warning;
  } cases[] = {
      {"1", "https://dev.example.com:8443", false},
      {"true", "http://dev.example.com:8443", false},
      {"01", "http://dev.example.com:8443", false},
      {" 1", "http://dev.example.com:8443", false},
      {"0", "http://dev.example.com:8443", false},
      {nullptr, "http://dev.example.com:8443", true},
  };
  for (const auto& c : cases) {
    // A null row must remove the setting, otherwise the value stored by the row before it would
    // still be read.
    SettingOrNone("Beacon.UseSSL", c.useSSL);
    testing::LogCapture log;
    EXPECT_EQ(GetBeaconServer(), c.server) << (c.useSSL ? c.useSSL : "absent");
    // Comparing with the expected flag also proves the absence of the warning: a stored "true"
    // selects http silently, and only a missing value warns.
    EXPECT_EQ(log.Has("W getBeaconServer: Getting useSSL value failed. Setting default as false, error: dbHandler.Read: "),
              c.warning)
        << log.Text();
  }
}

TEST_F(AgentSettings, AddressesAreBuiltFromTheServer) {
  Setting("Beacon.Server", "dev.example.com");
  Setting("Beacon.UseSSL", "1");
  Setting("Beacon.AppPath", "/DeviceServices/Beacon");
  Setting("DeviceSamples.AppPath", "/DeviceServices/Interrogator");
  Setting("VELMOClient.AppPath", "/DeviceServices/Commands");
  Setting("VELMOClient.Server", "push.example.com");
  Setting("VELMOClient.VLMPort", "8443");

  // Started once all the parts are stored, so the final check for error entries covers just the
  // accessor calls.
  testing::LogCapture log;
  EXPECT_EQ(GetBeaconEndPoint(), "https://dev.example.com/DeviceServices/Beacon/CheckIn");
  EXPECT_TRUE(IsEnrolled());
  // This test writes no SampleCollection flag, so the address also shows that the feature is not
  // treated as disabled here.
  EXPECT_EQ(GetInterrogatorEndPoint(), "https://dev.example.com/DeviceServices/Interrogator");
  EXPECT_TRUE(log.Has("D Interrogator URL: https://dev.example.com/DeviceServices/Interrogator"));
  EXPECT_EQ(GetEventLogURL(), "https://dev.example.com/deviceservices/skmdmsdk/v3/deviceeventlog");
  EXPECT_EQ(GetCommandProcessorEndpoint(), "https://dev.example.com/DeviceServices/Commands");
  // The push address takes host and port from its own two settings and shares nothing with
  // Beacon.Server.
  EXPECT_EQ(GetVELMOURL(), "https://push.example.com:8443/velmo?velmosessionid=");
  EXPECT_FALSE(log.Has("E ")) << log.Text();

  // Each call reads the store anew.
  Setting("Beacon.Server", "other.example.com");
  EXPECT_EQ(GetEventLogURL(), "https://other.example.com/deviceservices/skmdmsdk/v3/deviceeventlog");
}

// Works in two stages: first a server without any of the paths or the push port, then no server at
// all. The expected entry differs between them.
TEST_F(AgentSettings, AddressesWithAMissingPart) {
  Setting("Beacon.Server", "dev.example.com");
  Setting("Beacon.UseSSL", "1");
  Setting("VELMOClient.Server", "push.example.com");
  testing::LogCapture log;
  EXPECT_EQ(GetBeaconEndPoint(), "");
  EXPECT_FALSE(IsEnrolled());
  EXPECT_EQ(GetInterrogatorEndPoint(), "");
  EXPECT_EQ(GetCommandProcessorEndpoint(), "");
  EXPECT_EQ(GetVELMOURL(), "");
  // Three of these accessors share one helper, so the prefixes check that each failure is logged
  // under the name of the accessor that was called.
  for (const char* entry : {"E getBeaconEndPoint: dbHandler.Read: ", "E getInterrogatorEndPoint: dbHandler.Read: ",
                            "E getCommandProcessorEndpoint: dbHandler.Read: ", "E getVELMOURL: dbHandler.Read: "}) {
    EXPECT_TRUE(log.Has(entry)) << entry << "\n" << log.Text();
  }

  // The returned error must be unset; if the deletion failed, the second stage would still find a
  // server and prove nothing.
  ASSERT_FALSE(Handle(DBTable::AgentSettings)->Delete("Beacon.Server"));
  // A separate capture keeps first-stage entries out of the checks below.
  testing::LogCapture noServer;
  // The event-log path is fixed, so the missing server is the only setting that can empty this
  // address.
  EXPECT_EQ(GetEventLogURL(), "");
  EXPECT_EQ(GetInterrogatorEndPoint(), "");
  EXPECT_TRUE(noServer.Has("E getEventLogURL: getBeaconServer failed."));
  EXPECT_TRUE(noServer.Has("E getInterrogatorEndPoint: getBeaconServer failed."));
}

TEST_F(AgentSettings, SampleEndpointFollowsTheSampleCollectionFlag) {
  Setting("Beacon.Server", "dev.example.com");
  Setting("DeviceSamples.AppPath", "/samples");
  // The flag lives in its own table and is stored as an integer, not as text like the agent
  // settings.
  Set(DBTable::FeatureFlag, "SampleCollection", int64_t{0});
  testing::LogCapture log;
  // Server and path are both present, so the flag alone causes the empty result.
  EXPECT_EQ(GetInterrogatorEndPoint(), "");
  EXPECT_TRUE(log.Has("E getInterrogatorEndPoint: SampleCollection feature flag disabled")) << log.Text();
  Set(DBTable::FeatureFlag, "SampleCollection", int64_t{1});
  // The scheme is http because Beacon.UseSSL is never stored in this test.
  EXPECT_EQ(GetInterrogatorEndPoint(), "http://dev.example.com/samples");
}

TEST_F(AgentSettings, NumberRules) {
  // The rows pin down three ways of handling bad numbers. For "99999999999" the beacon interval
  // gives 0 silently, while the reconnect interval gives INT32_MAX with an entry; a start delay
  // beyond the range, such as "2147483648", falls back to its minimum.
  const struct {
    const char* key;
    const char* value;  // nullptr: absent
    // The number accessors share this signature, so one table can drive them all.
    int32_t (*accessor)();
    int32_t expected;
    const char* entry;  // "" for none
  } cases[] = {
      {"SKService.BeaconIntervalSec", "60", GetBeaconInterval, 60, ""},
      {"SKService.BeaconIntervalSec", "abc", GetBeaconInterval, 0, ""},
      {"SKService.BeaconIntervalSec", "99999999999", GetBeaconInterval, 0, ""},
      {"SKService.BeaconIntervalSec", nullptr, GetBeaconInterval, 0, "E getBeaconInterval: dbHandler.Read: "},
      {"SKService.TransmitIntervalSec", "-5", GetSampleTransmitInterval, -5, ""},
      {"SKService.TransmitIntervalSec", "1.5", GetSampleTransmitInterval, 0, ""},
      {"SKService.TransmitIntervalSec", nullptr, GetSampleTransmitInterval, 0,
       "E getSampleTransmitInterval: dbHandler.Read: "},
      {"SKService.BeaconStartupDelaySec", "10", GetBeaconStartDelay, 15, ""},
      {"SKService.BeaconStartupDelaySec", "15", GetBeaconStartDelay, 15, ""},
      {"SKService.BeaconStartupDelaySec", "20", GetBeaconStartDelay, 20, ""},
      {"SKService.BeaconStartupDelaySec", "abc", GetBeaconStartDelay, 15, ""},
      {"SKService.BeaconStartupDelaySec", "-20", GetBeaconStartDelay, 15, ""},
      {"SKService.TransmitStartupDelaySec", "29", GetTransmitStartDelay, 30, ""},
      {"SKService.TransmitStartupDelaySec", "45", GetTransmitStartDelay, 45, ""},
      {"SKService.TransmitStartupDelaySec", "2147483648", GetTransmitStartDelay, 30, ""},
      {"VELMOClient.ReconnectIntervalSec", "30", GetVELMOReconnectInterval, 30, ""},
      {"VELMOClient.ReconnectIntervalSec", "abc", GetVELMOReconnectInterval, 0,
       "E getVELMOReconnectInterval: parsing number: \"abc\": invalid syntax"},
      {"VELMOClient.ReconnectIntervalSec", "99999999999", GetVELMOReconnectInterval, INT32_MAX,
       "E getVELMOReconnectInterval: parsing number: \"99999999999\": value out of range"},
      {"VELMOClient.ReconnectIntervalSec", "-99999999999", GetVELMOReconnectInterval, INT32_MIN,
       "E getVELMOReconnectInterval: parsing number: "},
      {"VELMOClient.ReconnectIntervalSec", nullptr, GetVELMOReconnectInterval, 0,
       "E getVELMOReconnectInterval: dbHandler.Read: "},
  };
  for (const auto& c : cases) {
    // A std::string must not be built from a null pointer, so absent rows get a word instead.
    const std::string label = std::string(c.key) + "=" + (c.value ? c.value : "absent");
    // Rows for the same key overwrite each other, and a null value clears what the previous row
    // left.
    SettingOrNone(c.key, c.value);
    testing::LogCapture log;
    EXPECT_EQ(c.accessor(), c.expected) << label;
    // The log is checked in every row, because a silent fallback and a logged one can return the
    // same number: "abc" gives 0 for both interval kinds.
    EXPECT_TRUE(log.Only(c.entry)) << label;
  }
}

TEST_F(AgentSettings, AutomaticUpgradeOnlyForTheNumberOne) {
  // "01" is enabled because the text is parsed before the comparison. Text that is not a number
  // and an absent setting both give false, told apart only by the debug entry.
  const struct {
    const char* value;  // nullptr: absent
    bool enabled;
    const char* entry;
  } cases[] = {
      {"1", true, ""},
      {"01", true, ""},
      {"2", false, ""},
      {"0", false, ""},
      {"yes", false, "D isDuvoAutoUpgradeEnabled: parsing number: "},
      {nullptr, false, "D isDuvoAutoUpgradeEnabled: dbHandler.Read: "},
  };
  for (const auto& c : cases) {
    SettingOrNone("EnableAutomaticUpdates", c.value);
    testing::LogCapture log;
    EXPECT_EQ(IsDuvoAutoUpgradeEnabled(), c.enabled) << (c.value ? c.value : "absent");
    EXPECT_TRUE(log.Only(c.entry)) << (c.value ? c.value : "absent");
  }
}

TEST_F(AgentSettings, SigningKeyIsDecryptedAndNeverLogged) {
  Setting("AuthenticationToken", Encrypted("token-Secret-1"));
  EXPECT_EQ(GetHmacKey().value, "token-Secret-1");

  Setting("AuthenticationToken", "clear-Secret-2");  // stored by an earlier version
  EXPECT_EQ(GetHmacKey().value, "clear-Secret-2");

  // The marker makes the accessor attempt decryption, and the text behind it fails. The word
  // "Secret" inside makes any leak into the log easy to find.
  Setting("AuthenticationToken", "{AES-CBC}zz-Secret-3-zz");
  testing::LogCapture log;
  const auto [key, err] = GetHmacKey();
  EXPECT_EQ(key, "");
  // The returned error and the log entry must name the same failing step, so a caller and a reader
  // of the log see one cause.
  EXPECT_TRUE(err.Text().starts_with("getHmacKey: cryptoutil.AESDecryptString: ")) << err.Text();
  EXPECT_TRUE(log.Has("E getHmacKey: cryptoutil.AESDecryptString: ")) << log.Text();
  // The search covers the whole captured text, not just the expected entry.
  EXPECT_EQ(log.Text().find("Secret"), std::string::npos) << log.Text();
}

TEST_F(AgentSettings, SigningKeyNotStoredIsEmptyAndOneNotReadableAnError) {
  const struct {
    // Owns its string because Encrypted returns a temporary; a plain pointer into it would dangle
    // once the table is built.
    std::optional<std::string> token;  // none: absent
    bool deviceKey;                    // the device key file is in place
    const char* err;                   // the start of the error; nullptr for none
  } cases[] = {
      {std::nullopt, true, nullptr},
      {"", true, nullptr},
      {Encrypted("k"), false, "getHmacKey: cryptoutil.AESDecryptString: getAESKey: failed to find aes encryption key"},
  };
  const std::filesystem::path deviceKey = cryptoutil::DeviceKeyPath();
  // A sibling path keeps the rename within one directory. The encrypted row above was built while
  // the key file was still in place, so only its decryption meets the missing key.
  const std::filesystem::path aside = deviceKey.string() + ".aside";
  for (const auto& c : cases) {
    SettingOrNone("AuthenticationToken", c.token ? c.token->c_str() : nullptr);
    if (!c.deviceKey) std::filesystem::rename(deviceKey, aside);
    testing::LogCapture log;
    const auto [key, err] = GetHmacKey();
    // Put back straight after the call, before any check, so later rows and tests find the device
    // key again.
    if (!c.deviceKey) std::filesystem::rename(aside, deviceKey);
    EXPECT_EQ(key, "");
    // A null expectation demands no error at all, and otherwise only the start of the text is
    // compared.
    EXPECT_TRUE(c.err ? err.Text().starts_with(c.err) : !err) << err.Text();
    // An entry is expected in all three rows, even the two where a key that is not stored counts
    // as success for the caller.
    EXPECT_TRUE(log.Has("E getHmacKey: ")) << log.Text();
  }
}

TEST_F(AgentSettings, ProxyServerAndAuthorization) {
  const struct {
    const char* name;
    const char* user;      // nullptr: absent
    const char* password;  // nullptr: absent; "enc:" prefix: stored encrypted
    // The encrypted row's password contains a colon: "admin:p@ss:w0rd" is encoded whole, so only
    // the first colon separates user and password.
    ProxyInfo info;
    const char* error;
  } cases[] = {
      {"no credentials", nullptr, nullptr, {"proxy.example.com:3128", ""}, ""},
      {"clear credentials", "user", "pass", {"proxy.example.com:3128", "Basic dXNlcjpwYXNz"}, ""},
      {"encrypted password", "admin", "enc:p@ss:w0rd", {"proxy.example.com:3128", "Basic YWRtaW46cEBzczp3MHJk"}, ""},
      {"user only", "user", nullptr, {"proxy.example.com:3128", ""}, "getProxyInfo: proxy username/password empty"},
      {"password only", nullptr, "pass", {"proxy.example.com:3128", ""}, "getProxyInfo: proxy username/password empty"},
      {"undecryptable password", "user", "{AES-CBC}zz-Secret-zz", {"proxy.example.com:3128", ""},
       "getProxyInfo: proxy username/password empty"},
  };
  // The proxy name stays the same for all rows; only the credentials vary.
  Setting("Beacon.ProxyName", "proxy.example.com:3128");
  for (const auto& c : cases) {
    auto settings = Handle(DBTable::AgentSettings);
    // Both credentials are removed first so that a row without one does not inherit it from the
    // row before. On the first pass this also requires that deleting an absent key gives no error.
    ASSERT_FALSE(settings->Delete("Beacon.UserName"));
    ASSERT_FALSE(settings->Delete("Beacon.Password"));
    if (c.user != nullptr) Setting("Beacon.UserName", c.user);
    if (c.password != nullptr) {
      const std::string password = c.password;
      // The four characters of the "enc:" prefix are cut off before encryption, so "enc:p@ss:w0rd"
      // stores the encrypted form of "p@ss:w0rd".
      Setting("Beacon.Password", password.starts_with("enc:") ? Encrypted(password.substr(4)) : password);
    }
    testing::LogCapture log;
    auto [info, err] = GetProxyInfo();
    // Checked in the error rows too: incomplete credentials give an error, yet the server is still
    // returned.
    EXPECT_EQ(info.server, c.info.server) << c.name;
    EXPECT_EQ(info.authorization, c.info.authorization) << c.name;
    // The error is compared in full. A password that cannot be decrypted ends in the same text as
    // a missing one, and its own cause appears only in the log.
    EXPECT_EQ(err ? err.Text() : "", c.error) << c.name;
    EXPECT_EQ(log.Text().find("Secret"), std::string::npos) << log.Text();
  }

  // The last row's user name and password are still stored, so this shows that credentials without
  // a proxy name yield nothing but the error.
  ASSERT_FALSE(Handle(DBTable::AgentSettings)->Delete("Beacon.ProxyName"));
  auto [none, err] = GetProxyInfo();
  EXPECT_EQ(none.server, "");
  EXPECT_EQ(none.authorization, "");
  EXPECT_TRUE(err.Text().starts_with("getProxyInfo: dbHandler.Read: ")) << err.Text();
}

TEST_F(AgentSettings, IdentifiersOfTheDeviceAndTheSettingsProfile) {
  Setting("LinuxProfileID", "profile-id");
  EXPECT_EQ(GetAgentSettingsID(), "profile-id");
  // Without a stored UUID the result is the stored id, not the built-in one.
  EXPECT_EQ(GetAgentSettingsUUID(), "profile-id");
  Setting("LinuxProfileUuid", "profile-uuid");
  // The id is still stored at this point, so the UUID is shown to take precedence over it.
  EXPECT_EQ(GetAgentSettingsUUID(), "profile-uuid");

  Setting("LinuxDeviceUuid", "device-uuid");
  EXPECT_EQ(GetDeviceUUID(), "device-uuid");
}

}  // namespace
}  // namespace datainterface
