#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/puppet/puppet.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace puppet {
namespace {

namespace fs = std::filesystem;
using datainterface::testing::HiddenProgram;
using datainterface::testing::LogCapture;
using datainterface::testing::StandIn;

const std::string kData = "/opt/obrinth/qen-duvo/data";
const std::string kManifests = kData + "/Puppet/manifest";
const std::string kModules = kData + "/Puppet/modules";
// ReapplyManifest takes its manifests from here, while those of Apply go to the manifest folder
// and are gone after the run.
const std::string kKept = kData + "/Puppet/persist";

// One recorded Apply call: an argument per line, closed by a "--" line, so the records of several
// calls can simply be joined. The manifest is passed as descriptor 3 and not by path, so the same
// text fits whatever its name or content.
std::string ApplyRequest() {
  return "apply\n-v\n--detailed-exitcodes\n/dev/fd/3\n--modulepath\n" + kModules + "\n--color=false\n--\n";
}
// The option depends on the action: "--ignore-dependencies" goes with install and "--force" with
// uninstall.
std::string ModuleRequest(const std::string& action, const std::string& name, const std::string& option) {
  return "module\n--verbose\n" + action + "\n" + name + "\n" + option + "\n--modulepath\n" + kModules +
         "\n--color=false\n--\n";
}

// With the error_code overload a folder that cannot be opened gives an end iterator, so a missing
// folder counts as empty and not as a failure.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code err;
  for (const auto& entry : fs::directory_iterator(folder, err)) names.push_back(entry.path().filename());
  return names;
}

// The driver with the puppet stand-in first on the search path: Forge modules without a
// network, and manifests that ask for an outcome.
class PuppetDriver : public ::testing::Test {
 protected:
  // The sandbox check comes before the first deletion, since these tests change real paths under
  // /opt, /etc and /var/tmp. Only the data folder is created again; the Puppet folder below it is
  // left for the driver to make.
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    fs::remove_all(kData + "/Puppet");
    fs::create_directories(kData);
  }

  StandIn puppet_{"puppet", "QEN_PUPPET_DIR"};
};

// An exit status of puppet is passed on as the code and is not an error of the driver. With
// --detailed-exitcodes puppet exits with 2 for changes, 4 for failures and 6 for both. A run that
// is killed has no status and gives -1 with no event text.
TEST_F(PuppetDriver, ApplyGivesPuppetsExitStatusAndLeavesNoManifest) {
  const struct {
    const char* manifest;
    int code;
    const char* eventMsg;
  } cases[] = {
      {"exit 0", 0, "puppet apply: stand-in: 0\n"},  // warnings of a run that succeeded
      {"exit 2", 2, "puppet apply: stand-in: 2\n"},
      {"exit 4", 4, "puppet apply: stand-in: 4\n"},
      {"exit 6", 6, "puppet apply: stand-in: 6\n"},
      {"kill", -1, ""},
  };
  // Each case gets its own object because event messages add up within one.
  for (const auto& c : cases) {
    Puppet tool;
    auto [code, err] = tool.Apply(c.manifest, "0f6c-uuid");
    EXPECT_EQ(code, c.code) << c.manifest;
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(tool.EventMsg(), c.eventMsg);
    EXPECT_TRUE(Entries(kManifests).empty()) << c.manifest;
  }
  std::string requests;
  // One request per case is expected, the killed run included.
  for (size_t i = 0; i < std::size(cases); ++i) requests += ApplyRequest();
  EXPECT_EQ(puppet_.Requests(), requests);
}

TEST_F(PuppetDriver, RealPuppetAppliesTheManifest) {
  const std::string out = "/var/tmp/puppet-driver-test";
  // The file has to be absent, or puppet might find nothing to change and exit with 0 instead of
  // 2.
  fs::remove(out);
  Puppet tool;
  auto [code, err] = tool.Apply("file { '" + out + "': content => \"applied\\n\" }\n", "0f6c-uuid");
  EXPECT_EQ(code, 2) << tool.EventMsg();
  EXPECT_FALSE(err);
  EXPECT_EQ(qentest::ReadFile(out), "applied\n");
  EXPECT_TRUE(Entries(kManifests).empty());

  Puppet broken;
  LogCapture log;
  // A syntax error shows in the exit status, 1.
  EXPECT_EQ(broken.Apply("file { oops", "0f6c-uuid").value, 1);
  EXPECT_TRUE(broken.EventMsg().starts_with("puppet apply: ")) << broken.EventMsg();
  // The server's device event and the log get plain text, without terminal colour codes.
  EXPECT_EQ(broken.EventMsg().find('\x1b'), std::string::npos) << broken.EventMsg();
  EXPECT_EQ(log.Text().find('\x1b'), std::string::npos) << log.Text();
}

// The name becomes a file name in the manifest folder with ".pp" added, so "../p" would end up one
// level higher, as Puppet/p.pp. Every refusal gives the same error text, and it happens before a
// folder is made or puppet is started.
TEST_F(PuppetDriver, ApplyRefusesAnEmptyManifestAndANameThatIsNoFileName) {
  const struct {
    const char* manifest;
    const char* name;
  } cases[] = {{"", "p"}, {"exit 0", ""}, {"exit 0", "."}, {"exit 0", ".."}, {"exit 0", "../p"}, {"exit 0", "a/b"}};
  for (const auto& c : cases) {
    Puppet tool;
    auto [code, err] = tool.Apply(c.manifest, c.name);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err.Text(), "puppet.Apply: empty argument provided") << c.name;
    EXPECT_EQ(tool.EventMsg(), "");
  }
  EXPECT_EQ(puppet_.Requests(), "");
  EXPECT_FALSE(fs::exists(kData + "/Puppet"));
}

// The manifest folder belongs to the service account: a link planted there is never written
// through, and goes with the failed apply.
TEST_F(PuppetDriver, ApplyNeverWritesThroughAPlantedLink) {
  fs::create_directories(kManifests);
  qentest::WriteFile("/etc/puppet-target", "kept\n");
  // The link has the very name that Apply derives from "0f6c-uuid", so the driver must meet it.
  fs::create_symlink("/etc/puppet-target", kManifests + "/0f6c-uuid.pp");

  Puppet tool;
  auto [code, err] = tool.Apply("exit 0", "0f6c-uuid");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(err.Text().starts_with("puppet.Apply: ")) << err.Text();
  EXPECT_TRUE(tool.EventMsg().starts_with("puppet apply: ")) << tool.EventMsg();
  EXPECT_EQ(qentest::ReadFile("/etc/puppet-target"), "kept\n");
  EXPECT_TRUE(Entries(kManifests).empty());
  EXPECT_EQ(puppet_.Requests(), "");
}

TEST_F(PuppetDriver, WithoutPuppetEveryOperationFails) {
  // A copy is needed, because the setenv below may invalidate the pointer that getenv returned.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/usr/bin:/bin", 1);
  {
    HiddenProgram hidden("/usr/bin/puppet");
    LogCapture log;
    Puppet tool;
    auto [code, err] = tool.Apply("exit 0", "0f6c-uuid");
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.Text().starts_with("puppet.Apply: ")) << err.Text();
    EXPECT_EQ(tool.EventMsg(), "failed to find puppet");
    EXPECT_TRUE(tool.InstallDependencies({"acme-ntp"}).Text().starts_with("puppet.InstallDependencies: "));
    EXPECT_TRUE(tool.UninstallDependencies({"acme-ntp"}).Text().starts_with("puppet.UninstallDependencies: "));
    EXPECT_TRUE(ReapplyManifest().Text().starts_with("ReapplyManifest: "));
    EXPECT_TRUE(log.Has("E GetPuppetAppPath: failed to find puppet in PATH error"));
  }
  ::setenv("PATH", path.c_str(), 1);
  // The lookup comes before the driver creates its folders.
  EXPECT_FALSE(fs::exists(kData + "/Puppet"));
}

TEST_F(PuppetDriver, InstallDependenciesSkipsEmptyNamesAndStopsAtTheFirstFailure) {
  LogCapture log;
  Puppet tool;
  // An empty name brings a warning but no error and no request; the names after it are still
  // installed.
  EXPECT_FALSE(tool.InstallDependencies({"", "acme-ntp", "acme-ssh"}));
  EXPECT_EQ(puppet_.Requests(), ModuleRequest("install", "acme-ntp", "--ignore-dependencies") +
                                    ModuleRequest("install", "acme-ssh", "--ignore-dependencies"));
  EXPECT_TRUE(log.Has("W empty forge module provided"));
  EXPECT_TRUE(fs::is_directory(kModules + "/acme-ntp"));
  EXPECT_EQ(fs::status(kModules).permissions(), fs::perms::owner_all);
  EXPECT_EQ(tool.EventMsg(), "");

  puppet_.Write("fail-install", "acme-bad\n");
  Puppet failing;
  EXPECT_EQ(failing.InstallDependencies({"acme-bad", "acme-ssh"}).Text(),
            "puppet.InstallDependencies: failed to download forge module error: exit status 1 output: "
            "Error: Could not install module 'acme-bad'\n");
  EXPECT_EQ(failing.EventMsg(), "puppet dependency: Error: Could not install module 'acme-bad'\n");
  // The record still holds the earlier calls, so only its end is compared. It ends with acme-bad,
  // which shows that acme-ssh was not tried after the failure.
  EXPECT_TRUE(puppet_.Requests().ends_with(ModuleRequest("install", "acme-bad", "--ignore-dependencies")));
}

// Unlike an install, a failed uninstall is not returned as an error. It appears in the event
// message only, and the next module is still removed.
TEST_F(PuppetDriver, UninstallDependenciesGoesOnAfterAFailure) {
  puppet_.Write("fail-uninstall", "acme-bad\n");
  Puppet tool;
  EXPECT_FALSE(tool.UninstallDependencies({"acme-bad", "acme-ntp"}));
  EXPECT_EQ(puppet_.Requests(),
            ModuleRequest("uninstall", "acme-bad", "--force") + ModuleRequest("uninstall", "acme-ntp", "--force"));
  EXPECT_EQ(tool.EventMsg(), "puppet dependency: Error: Could not uninstall module 'acme-bad'\n");
}

// A module name is the server's text: one that puppet would take as an option is refused.
TEST_F(PuppetDriver, AModuleNameThatLooksLikeAnOptionIsRefused) {
  Puppet installer;
  // The refusal ends the whole install, so acme-ntp is not requested either.
  EXPECT_EQ(installer.InstallDependencies({"--modulepath=/etc", "acme-ntp"}).Text(),
            "puppet.InstallDependencies: invalid forge module name: --modulepath=/etc");
  EXPECT_EQ(installer.EventMsg(), "puppet dependency: invalid forge module name: --modulepath=/etc");
  EXPECT_EQ(puppet_.Requests(), "");

  Puppet remover;
  // When uninstalling, the refused name is passed over without an error and the next one goes
  // ahead.
  EXPECT_FALSE(remover.UninstallDependencies({"-x", "acme-ntp"}));
  EXPECT_EQ(puppet_.Requests(), ModuleRequest("uninstall", "acme-ntp", "--force"));
}

TEST_F(PuppetDriver, ReapplyRunsEveryKeptManifestAndReturnsTheLastFailure) {
  EXPECT_FALSE(ReapplyManifest());  // no folder
  fs::create_directories(kKept);
  EXPECT_FALSE(ReapplyManifest());  // empty folder
  EXPECT_EQ(puppet_.Requests(), "");

  qentest::WriteFile(kKept + "/a.pp", "exit 4\n");
  qentest::WriteFile(kKept + "/b.pp", "exit 0\n");
  qentest::WriteFile(kKept + "/c.pp", "exit 2\n");
  LogCapture log;
  // Status 2 means changes and counts as success, so a.pp is the one failure. The result is
  // therefore the same in whatever order the files are run, and the failure does not keep the
  // others from running.
  EXPECT_EQ(ReapplyManifest().Text(), "ReapplyManifest: stand-in: 4\n");
  EXPECT_EQ(puppet_.Requests(), ApplyRequest() + ApplyRequest() + ApplyRequest());
  EXPECT_TRUE(log.Has("E ReapplyManifest: file: " + kKept + "/a.pp :: exit status: 4 :: error: stand-in: 4"));
}

// Root applies what the folder holds: a link or a FIFO planted there is never opened.
TEST_F(PuppetDriver, ReapplyRunsNoLinkOrFifoPlantedInTheFolder) {
  fs::create_directories(kKept);
  fs::create_symlink("/etc/shadow", kKept + "/a.pp");
  // Opening a FIFO for reading blocks until a writer comes, so a driver that opened it plainly
  // would hang here.
  ASSERT_EQ(mkfifo((kKept + "/b.pp").c_str(), 0600), 0);
  qentest::WriteFile(kKept + "/c.pp", "exit 0\n");

  const errorutil::Error err = ReapplyManifest();
  EXPECT_TRUE(err) << "links and FIFOs are failures";
  // The single request is for c.pp: the two refused entries do not stop the run.
  EXPECT_EQ(puppet_.Requests(), ApplyRequest());
}

TEST_F(PuppetDriver, EventMessagesFollowEachOther) {
  Puppet tool;
  tool.AddEventMsg("");
  tool.AddEventMsg("first");
  tool.AddEventMsg("second");
  // Each message gets its own "profile: " in front and nothing between them; the empty one adds
  // nothing at all.
  EXPECT_EQ(tool.EventMsg(), "profile: firstprofile: second");
}

TEST_F(PuppetDriver, ApplyStandaloneStartsPuppetAsTheServiceAccountAndReturns) {
  fs::permissions(puppet_.Folder(), fs::perms::all);  // the service account records its call here
  const std::string folder = "/var/tmp/standalone";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);

  Puppet tool;
  ASSERT_FALSE(tool.ApplyStandalone("exit 0\n", folder + "/m.pp", folder + "/apply.log"));
  EXPECT_EQ(qentest::ReadFile(folder + "/m.pp"), "exit 0\n");
  EXPECT_EQ(fs::status(folder + "/apply.log").permissions(), fs::perms(0644));
  // Here the manifest goes by its path, as the file has to stay readable after the caller has
  // returned.
  const std::string want =
      "apply\n-v\n--detailed-exitcodes\n" + folder + "/m.pp\n--logdest\n" + folder + "/apply.log\n--color=false\n--\n";
  // The call returns without waiting for puppet, so the record may come later. The loop allows 100
  // waits of 50 ms, about 5 seconds.
  for (int i = 0; i < 100 && puppet_.Requests() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(puppet_.Requests(), want);
}

}  // namespace
}  // namespace puppet
