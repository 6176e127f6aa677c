/*
 * Runs custom-configuration payloads through the profile engine and checks what is left in the
 * store, on disk, in the event list and in the calls made to puppet. Small builders produce
 * manifests, payloads and whole documents as XML text; the fixture feeds these to a Profile and
 * reads the results back. State passes from one step of a test to the next through the database
 * and the file system, so SetUp clears the folders before each test. The last test checks
 * KeptManifestPath alone, without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commonUtils/cryptoutil/encoding.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/profile/custom_config.h"
#include "qenDuvoAgent/profile/events_test_util.h"
#include "qenDuvoAgent/profile/profile.h"

namespace profile {
namespace {

namespace fs = std::filesystem;
using databaseutil::DBTable;
using databaseutil::PayloadInfo;
using datainterface::testing::LogCapture;
using datainterface::testing::StandIn;

// Must be the folder KeptManifestPath builds its paths in, or Kept() would look in the wrong place
// and find nothing.
const std::string kKept = "/opt/obrinth/qen-duvo/data/Puppet/persist";
const std::string kOut = "/var/tmp/custom-config";

// Works character by character, so the "&" of an escape is not escaped again. A raw line break in
// an attribute would reach the reader as a blank, since XML normalizes attribute values; "&#10;"
// survives, and the tests compare manifests byte for byte.
std::string Attribute(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\n': escaped += "&#10;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A custom-configuration payload with its parameters by name.
std::string Payload(const std::string& uuid, const std::vector<std::pair<std::string, std::string>>& parms) {
  // Parameter values are escaped, but the uuid and the names go in as they are, so callers must
  // pass plain text for those.
  std::string xml = "<characteristic type=\"" + std::string(kCustomConfigPayloadType) + "\" uuid=\"" + uuid + "\">";
  for (const auto& [name, value] : parms) xml += "<parm name=\"" + name + "\" value=\"" + Attribute(value) + "\"/>";
  return xml + "</characteristic>";
}
// The same id stands for the same profile in a later call. Empty payloads give a profile without
// any, which is what the removals pass.
std::string Doc(const std::string& id, const std::string& payloads) {
  return "<wap-provisioningdoc id=\"" + id + "\" name=\"Office\" version=\"1\">" + payloads + "</wap-provisioningdoc>";
}

// A manifest that writes `text` into the file `name` below kOut, and one that removes it.
std::string Writes(const std::string& name, const std::string& text) {
  // The double quotes and the final line break make the manifest depend on Attribute when it is
  // put into a payload.
  return "file { '" + kOut + "/" + name + "': content => \"" + text + "\" }\n";
}
std::string Removes(const std::string& name) { return "file { '" + kOut + "/" + name + "': ensure => absent }\n"; }

// Custom-configuration payloads through the engine, applied by the Puppet driver with the
// puppet stand-in first on the search path: real puppet for real manifests, "exit N" for an
// outcome, and Forge modules without a network.
class CustomConfig : public testing::ProfileStore {
 protected:
  void SetUp() override {
    ProfileStore::SetUp();
    // A skip or fatal failure in the base SetUp ends just that function, so without this test the
    // folders below would still be deleted.
    if (IsSkipped() || HasFatalFailure()) return;
    // Clears kept manifests and installed modules of an earlier test, which the checks on Kept()
    // and the module folders would otherwise see.
    fs::remove_all("/opt/obrinth/qen-duvo/data/Puppet");
    fs::remove_all(kOut);
    fs::create_directories(kOut);
  }

  // Each call makes a new Profile, so an upgrade or removal has to find the earlier install in the
  // store, not in memory.
  static errorutil::Error Apply(const std::string& document, Action action = Action::Install) {
    Profile profile;
    return profile.Process(document, action).err;
  }
  static void Enhancement(bool on) { Set(DBTable::FeatureFlag, "CustomConfigEnhancement", int64_t{on ? 1 : 0}); }
  // The read error is dropped and a missing row gives "", which tests use to show that the row is
  // gone; a row stored with empty data would look the same.
  static std::string VarData(const std::string& uuid) {
    return databaseutil::ReadAs<PayloadInfo>(*Handle(DBTable::ProfilePayload), uuid).value.VarData;
  }
  static std::vector<std::string> Kept() {
    std::vector<std::string> names;
    std::error_code err;
    // With an error code the iterator does not throw on a missing folder but yields nothing, so
    // "no folder" and "no kept manifest" both give an empty list. Directory order is unspecified,
    // hence the sort below.
    for (const auto& entry : fs::directory_iterator(kKept, err)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The puppet calls so far: "apply", or "module install" and "module uninstall".
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream requests(puppet_.Requests());
    std::vector<std::string> args;
    for (std::string line; std::getline(requests, line);) {
      if (line != "--") {
        args.push_back(line);
        continue;
      }
      // "--verbose" sits between "module" and its verb, as in module, --verbose, install,
      // acme-ntp, so the verb is args[2].
      calls.push_back(args[0] == "module" ? "module " + args[2] : args[0]);
      args.clear();
    }
    return calls;
  }

  StandIn puppet_{"puppet", "QEN_PUPPET_DIR"};
};

// Follows one profile through install, upgrade and removal with manifests that really write and
// delete files, so the results can be read from disk.
TEST_F(CustomConfig, RealManifestsInstallUpgradeTheDeltaAndRemove) {
  const std::string first = Payload("c1", {{"InstallManifest", Writes("a", "on")},
                                           {"RemoveManifest", Removes("a")},
                                           {"EnforceManifest", "True"},
                                           {"DependencySelected", "true"},
                                           {"ConfigDependencies", "acme-ntp acme-ssh"}});
  ASSERT_FALSE(Apply(Doc("p1", first)));
  EXPECT_EQ(qentest::ReadFile(kOut + "/a"), "on");
  EXPECT_EQ(Kept(), std::vector<std::string>{"c1.pp"});
  EXPECT_EQ(qentest::ReadFile(kKept + "/c1.pp"), Writes("a", "on"));
  // Compares the whole mode: a group or other bit in addition to owner read and write fails the
  // test.
  EXPECT_EQ(fs::status(kKept + "/c1.pp").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The manifest's final line break is a JSON escape in the stored text, hence the doubled
  // backslash in the expected value.
  EXPECT_EQ(cryptoutil::Base64Decode(VarData("c1")).value,
            R"({"Dependencies":["acme-ntp","acme-ssh"],"UninstallManifest":")" +
                std::string("file { '") + kOut + "/a': ensure => absent }\\n\"}");
  // The first recorded request is the first listed module, which shows that modules are installed
  // before the manifest is applied.
  EXPECT_TRUE(puppet_.Requests().starts_with("module\n--verbose\ninstall\nacme-ntp\n")) << puppet_.Requests();

  // The stored payload stays as it is; only the new one is applied.
  const std::string second = Payload("c2", {{"InstallManifest", Writes("b", "on")}, {"RemoveManifest", Removes("b")}});
  ASSERT_FALSE(Apply(Doc("p1", first + second)));
  EXPECT_EQ(qentest::ReadFile(kOut + "/b"), "on");
  // c1 accounts for two module installs and one apply, c2 for the last apply. Applying c1 again
  // would make the list longer.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"module install", "module install", "apply", "apply"}));

  // An agent removal applies the uninstall manifests and keeps the modules.
  ASSERT_FALSE(Apply(Doc("p1", ""), Action::Remove));
  EXPECT_FALSE(fs::exists(kOut + "/a"));
  EXPECT_FALSE(fs::exists(kOut + "/b"));
  EXPECT_TRUE(Kept().empty());
  // Four calls before plus one apply for each of the two uninstall manifests; removing a module
  // would push the count above 6.
  EXPECT_EQ(Calls().size(), 6u);
  EXPECT_TRUE(fs::is_directory("/opt/obrinth/qen-duvo/data/Puppet/modules/acme-ntp"));
  EXPECT_TRUE(Events().empty());
}

TEST_F(CustomConfig, FlagsDecideWhatIsKeptAndStored) {
  const struct {
    bool enhancement;
    const char* enforce;
    const char* dependencySelected;
    bool kept;
    const char* stored;  // the row's data, decoded
  } cases[] = {
      {true, "True", "false", true, R"({"UninstallManifest":"exit 0"})"},
      {true, "yes", "True", false, R"({"Dependencies":["acme-ntp","","acme-ssh"],"UninstallManifest":"exit 0"})"},
      {false, "true", "", false, "{}"},  // an XML payload's EnforceManifest is read only with the flag on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enforce);
    Enhancement(c.enhancement);
    // Both tables are emptied so that c1 is new in each round; a payload that is already stored
    // would not be applied again.
    ASSERT_FALSE(Handle(DBTable::Profile)->Remove());
    ASSERT_FALSE(Handle(DBTable::ProfilePayload)->Remove());
    fs::remove_all(kKept);
    // Exit status 2 has to pass as success here, or the asserted Apply would fail.
    ASSERT_FALSE(Apply(Doc("p1", Payload("c1", {{"InstallManifest", "exit 2"},
                                                {"RemoveManifest", "exit 0"},
                                                {"EnforceManifest", c.enforce},
                                                {"DependencySelected", c.dependencySelected},
                                                {"ConfigDependencies", "acme-ntp  acme-ssh"}}))));
    EXPECT_EQ(!Kept().empty(), c.kept);
    EXPECT_EQ(cryptoutil::Base64Decode(VarData("c1")).value, c.stored);
  }
}

// c1 installs and is kept before c2 fails, so the rollback has something to undo. c0 belongs to
// another profile, and its kept manifest must survive.
TEST_F(CustomConfig, AFailedPayloadRollsBackItsProfileAndLeavesOthersKept) {
  ASSERT_FALSE(Apply(Doc("p0", Payload("c0", {{"InstallManifest", "exit 0"}, {"EnforceManifest", "1"}}))));

  const auto err = Apply(Doc("p1", Payload("c1", {{"InstallManifest", "exit 0"},
                                                  {"RemoveManifest", "exit 0"},
                                                  {"EnforceManifest", "1"}}) +
                                       Payload("c2", {{"InstallManifest", "exit 4"}})));
  EXPECT_EQ(err.Text(), "profile.Process: profile.process: profile.install: install failed, rolled back the installation");
  EXPECT_EQ(Events(), std::vector<std::string>{"54 Office: puppet apply: stand-in: 4\n\n"});
  EXPECT_EQ(Kept(), std::vector<std::string>{"c0.pp"});
  // The rollback deletes the row as well as the kept file.
  EXPECT_EQ(VarData("c1"), "");
}

TEST_F(CustomConfig, AFailedModuleFailsThePayloadBeforeItsManifest) {
  puppet_.Write("fail-install", "acme-bad\n");
  EXPECT_TRUE(Apply(Doc("p1", Payload("c1", {{"InstallManifest", "exit 0"},
                                              {"DependencySelected", "t"},
                                              {"ConfigDependencies", "acme-bad"}}))));
  // There is no "apply" in the list: the failed module ended the install before puppet saw the
  // manifest.
  EXPECT_EQ(Calls(), std::vector<std::string>{"module install"});
  EXPECT_EQ(Events(), std::vector<std::string>{"54 Office: puppet dependency: Error: Could not install module 'acme-bad'\n\n"});
}

// Kept as specified: a payload saved while the flag was off has no uninstall manifest, and
// its removal by the agent hands puppet an empty one.
TEST_F(CustomConfig, RemovingAPayloadWithoutUninstallManifestFails) {
  Enhancement(false);
  ASSERT_FALSE(Apply(Doc("p1", Payload("c1", {{"InstallManifest", "exit 0"}, {"RemoveManifest", "exit 0"}}))));
  // The flag must be on again before the removal: with it off, uninstall would return success
  // before it reaches puppet.
  Enhancement(true);

  // The removal as a whole reports no error. The payload's failure shows up as an event, and its
  // row is deleted all the same.
  EXPECT_FALSE(Apply(Doc("p1", ""), Action::Remove));
  EXPECT_EQ(Events(), std::vector<std::string>{
                          "57 Office: customConfigHandler.uninstall: payload.configure: puppet.Apply: empty argument provided\n"});
  EXPECT_EQ(VarData("c1"), "");
}

TEST_F(CustomConfig, ProductUninstallRemovesTheModulesAfterTheUninstallManifest) {
  // c1 has no RemoveManifest, so a forced removal goes straight to its modules. c2's uninstall
  // manifest exits with 2, which must count as success.
  ASSERT_FALSE(Apply(Doc("p1", Payload("c1", {{"InstallManifest", "exit 0"},
                                              {"DependencySelected", "true"},
                                              {"ConfigDependencies", "acme-ntp"}}) +
                                   Payload("c2", {{"InstallManifest", "exit 0"},
                                                  {"RemoveManifest", "exit 2"},
                                                  {"DependencySelected", "true"},
                                                  {"ConfigDependencies", "acme-ssh"}}))));
  // Marks where the install's calls end, so that the comparison below sees just those of the
  // removal.
  const size_t installed = Calls().size();

  Profile profile;
  EXPECT_FALSE(profile.uninstall("p1", true));
  const auto calls = Calls();
  // c1 only loses its module; c2's manifest applies, then its module goes.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(installed), calls.end()),
            (std::vector<std::string>{"module uninstall", "apply", "module uninstall"}));
  EXPECT_FALSE(fs::exists("/opt/obrinth/qen-duvo/data/Puppet/modules/acme-ntp"));
  EXPECT_FALSE(fs::exists("/opt/obrinth/qen-duvo/data/Puppet/modules/acme-ssh"));
}

TEST_F(CustomConfig, UnreadableStoredDataFailsTheRemovalAndAppliesNothing) {
  ASSERT_FALSE(Apply(Doc("p1", Payload("c1", {{"InstallManifest", "exit 0"}, {"RemoveManifest", "exit 0"}}))));
  for (const char* stored : {"not base64!", "bm90IGpzb24=", "eyJEZXBlbmRlbmNpZXMiOiJhIn0="}) {
    ASSERT_FALSE(Handle(DBTable::ProfilePayload)->Update(PayloadInfo{"c1", "p1", std::string(kCustomConfigPayloadType), stored}));
    Profile profile;
    // The prefix stops after "decoding " so that it matches both the base64 and the JSON errors of
    // DecodeVarData.
    EXPECT_TRUE(profile.uninstall("p1", false).Text().starts_with("customConfigHandler.uninstall: decoding ")) << stored;
    // Puts a c1 row back for the Update of the next round to fill.
    ASSERT_FALSE(Handle(DBTable::ProfilePayload)->Insert(PayloadInfo{"c1", "p1", std::string(kCustomConfigPayloadType), ""}));
  }
  // The one apply is the install's; no round of the loop got as far as puppet.
  EXPECT_EQ(Calls(), std::vector<std::string>{"apply"});
}

// The kept-manifest folder belongs to the service account: root neither writes nor removes
// through a link planted there.
TEST_F(CustomConfig, KeptManifestsNeverGoThroughAPlantedLink) {
  // The install has not run yet, so the folder is made by hand to hold the link in advance.
  fs::create_directories(kKept);
  qentest::WriteFile("/etc/kept-target", "kept\n");
  fs::create_symlink("/etc/kept-target", kKept + "/c1.pp");
  LogCapture log;

  ASSERT_FALSE(Apply(Doc("p1", Payload("c1", {{"InstallManifest", "exit 0"},
                                              {"RemoveManifest", "exit 0"},
                                              {"EnforceManifest", "true"}}))));
  // The failed write is found in the log because install does not return it: the Apply above still
  // succeeds.
  EXPECT_TRUE(log.Has("E customConfigHandler.install: preserveManifest: ")) << log.Text();
  EXPECT_EQ(qentest::ReadFile("/etc/kept-target"), "kept\n");

  ASSERT_FALSE(Apply(Doc("p1", ""), Action::Remove));
  // Looks at the entry itself, where fs::exists would follow the link. The link must be gone while
  // its target keeps its text.
  EXPECT_FALSE(fs::is_symlink(kKept + "/c1.pp"));
  EXPECT_EQ(qentest::ReadFile("/etc/kept-target"), "kept\n");
}

TEST(KeptManifestPath, IsOneFileInTheKeptFolder) {
  EXPECT_TRUE(KeptManifestPath("0f6c-uuid").value.ends_with("/Puppet/persist/0f6c-uuid.pp"));
  // An empty name, the two dot names and names with a slash are not single file-name components,
  // so each must give an error in place of a path.
  for (const char* uuid : {"", ".", "..", "../x", "a/b"}) {
    EXPECT_TRUE(KeptManifestPath(uuid).err) << uuid;
  }
}

}  // namespace
}  // namespace profile
