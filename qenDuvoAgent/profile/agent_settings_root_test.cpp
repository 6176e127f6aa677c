#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "datainterface/agentsettings.h"
#include "datainterface/secret.h"
#include "qenDuvoAgent/profile/events_test_util.h"
#include "qenDuvoAgent/profile/profile.h"

namespace profile {
namespace {

using databaseutil::DBTable;

constexpr char kDeviceKey[] = "/opt/obrinth/qen-duvo/.aes_keys/aes_key.bin";

std::string Settings(const std::string& keys) { return "<SKSettings>" + keys + "</SKSettings>"; }
std::string Key(const std::string& name, const std::string& value) {
  return "<key name=\"" + name + "\" type=\"string\" value=\"" + value + "\"/>";
}

class SettingsDocumentTest : public testing::DeviceEvents {
 protected:
  void SetUp() override {
    DeviceEvents::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(Handle(DBTable::Profile)->Remove());
  }

  static errorutil::Result<bool> Apply(const std::string& document, Action action = Action::Install) {
    Profile profile;
    return profile.Process(document, action);
  }
  static errorutil::Result<std::string> Stored(const std::string& key) {
    return databaseutil::ReadAs<std::string>(*Handle(DBTable::AgentSettings), key);
  }
  static errorutil::Result<databaseutil::ProfileInfo> SettingsRow(const std::string& id) {
    return databaseutil::ReadAs<databaseutil::ProfileInfo>(*Handle(DBTable::Profile), id);
  }
};

TEST_F(SettingsDocumentTest, InstallStoresEveryKeyAndTheSecretsEncrypted) {
  auto [restart, err] = Apply(Settings(Key("A", "a") + Key("AuthenticationToken", "tok&amp;en") +
                                       Key("Beacon.Password", "pw") + Key("LinuxProfileID", "settings-1") +
                                       "<key name=\"B\" type=\"integer\" value=\"5\"/>"),
                              Action::Remove);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(restart);

  EXPECT_EQ(Stored("A").value, "a");
  EXPECT_EQ(Stored("B").value, "5");
  for (const auto& [key, clear] : {std::pair{"AuthenticationToken", "tok&en"}, std::pair{"Beacon.Password", "pw"}}) {
    const auto stored = Stored(key).value;
    EXPECT_TRUE(stored.starts_with("{AES-CBC}")) << key;
    EXPECT_EQ(datainterface::RevealSecret(stored).value, clear) << key;
  }
  EXPECT_EQ(datainterface::GetHmacKey().value, "tok&en");
  EXPECT_EQ(SettingsRow("settings-1").value, (databaseutil::ProfileInfo{"settings-1", "AgentSettings", 1, true, "",
                                                                        "settings-1", {}, 0}));
}

TEST_F(SettingsDocumentTest, FailedInstallPutsBackWhatItReplaced) {
  Setting("Proxy.Server", "proxy:3128");
  Setting("A", "old");
  std::filesystem::remove(kDeviceKey);  // the token cannot be encrypted

  auto [restart, err] = Apply(Settings(Key("A", "new") + Key("C", "c") + Key("A", "newer") +
                                       Key("AuthenticationToken", "t") + Key("B", "b")));

  EXPECT_FALSE(restart);
  EXPECT_TRUE(err.Text().starts_with("profile.Process: process: processAgentSettings: agentSettingsHandler.install: "
                                     "key: AuthenticationToken, "))
      << err.Text();
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with("54 : agent settings: agentSettingsHandler.install: key: AuthenticationToken, "))
      << events[0];
  EXPECT_EQ(Stored("A").value, "old");
  EXPECT_EQ(Stored("Proxy.Server").value, "proxy:3128");
  EXPECT_TRUE(Stored("C").err);
  EXPECT_EQ(Stored("AuthenticationToken").value, kSigningKey);  // as it was before
  EXPECT_TRUE(Stored("B").err);
  EXPECT_TRUE(SettingsRow(datainterface::GetAgentSettingsID()).err);
}

TEST_F(SettingsDocumentTest, UpgradeWritesEveryKeyAndReportsTheFirstFailure) {
  ASSERT_FALSE(Apply(Settings(Key("A", "a") + Key("Kept", "k"))).err);
  std::filesystem::remove(kDeviceKey);

  auto [restart, err] = Apply(Settings(Key("A", "a2") + Key("AuthenticationToken", "t") + Key("New", "n")));

  EXPECT_TRUE(restart);
  EXPECT_TRUE(err.Text().starts_with("profile.Process: process: processAgentSettings: agentSettingsHandler.upgrade: "
                                     "key:AuthenticationToken, "))
      << err.Text();
  EXPECT_EQ(Stored("A").value, "a2");
  EXPECT_EQ(Stored("New").value, "n");
  EXPECT_EQ(Stored("Kept").value, "k");
  EXPECT_EQ(Stored("AuthenticationToken").value, kSigningKey);  // as it was before
}

TEST_F(SettingsDocumentTest, UpgradeOfGoodKeysSucceeds) {
  ASSERT_FALSE(Apply(Settings(Key("A", "a"))).err);
  auto [restart, err] = Apply(Settings(Key("A", "a2") + Key("AuthenticationToken", "t2")));
  EXPECT_TRUE(restart);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(datainterface::GetHmacKey().value, "t2");
  EXPECT_FALSE(SettingsRow(datainterface::GetAgentSettingsID()).err);
}

}  // namespace
}  // namespace profile
