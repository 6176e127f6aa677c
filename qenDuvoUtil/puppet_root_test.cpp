// The puppet command with the gem stand-in: Puppet installed as a gem when it is missing, and
// removed only when this command installed it.

#include <gtest/gtest.h>

#include <string>

#include "datainterface/testsupport.h"
#include "qenDuvoUtil/puppet_setup.h"
#include "qenDuvoUtil/testing/tool_fixture.h"

namespace qenduvoutil::testing {
namespace {

using datainterface::testing::HiddenProgram;
using datainterface::testing::StandIn;

// The end of the error text for a failed action; the tests put "puppet: install" or "puppet:
// uninstall" before it.
constexpr char kLogHint[] = " failed, please check the logs /var/log/qen-duvo/qenDuvoPuppetConfig.*.log\n";

// The request text expected for one gem install: each argument on a line of its own, then "--" to
// close the request.
std::string GemInstall(const std::string& version) { return "install\npuppet\n--no-document\n-v\n" + version + "\n--\n"; }

class PuppetCommandTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // A skip inside the base set-up only returns from that function, so it has to be checked here
    // before the store is touched.
    if (IsSkipped()) return;
    // Every test starts without a record, so one left by an earlier test cannot steer an
    // uninstall.
    ASSERT_FALSE(Handle(databaseutil::DBTable::GenericData)->Delete(kPuppetRecord));
  }
  static std::string Record() { return ReadPuppetRecord(*Handle(databaseutil::DBTable::GenericData)); }
  static void SetRecord(const std::string& text) {
    ASSERT_FALSE(WritePuppetRecord(*Handle(databaseutil::DBTable::GenericData), text));
  }

  StandIn gem_{"gem", "QEN_GEM_DIR"};
};

TEST_F(PuppetCommandTest, WithoutAnOptionItSaysWhatToGive) {
  ExpectFailures({{{"puppet"}, "puppet: Please specify one option [install|uninstall]\n"}});
}

TEST_F(PuppetCommandTest, InstallLeavesAPuppetThatIsThere) {
  // Nothing hides Puppet here, so the install stops before the gem tool is asked and leaves no
  // record.
  const ToolRun run = Tool({"puppet", "--install"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "puppet already installed, skipping installation\n");
  EXPECT_EQ(gem_.Requests(), "");
  EXPECT_EQ(Record(), "");
}

// The newest release of each major version from 4 on, tried in reverse text order (so 10 comes
// last, as the command always did) until one installs.
TEST_F(PuppetCommandTest, InstallTriesTheGemReleasesUntilOneInstalls) {
  HiddenProgram puppet("/usr/bin/puppet");
  // Of this list 8.9.0 is dropped because 8.10.0 already stands for major 8, 8.0.0.rc1 because it
  // is not three plain numbers, and 3.8.7 because it is below 4; puppet-lint fails the line
  // pattern. That leaves 8.10.0, 7.30.0, 6.29.0 and 10.1.0, in the order they are tried.
  gem_.Write("search.out", "\n*** REMOTE GEMS ***\n\npuppet (10.1.0, 8.10.0 ruby x64-mingw32, 8.9.0, 8.0.0.rc1, 7.30.0, "
                           "7.29.1, 6.29.0, 3.8.7)\npuppet-lint (4.2.4)\n");
  gem_.Write("installable", "7.30.0\n6.29.0\n");

  // Giving both options also shows that install wins over uninstall.
  const ToolRun run = Tool({"puppet", "--install", "--uninstall"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "successfully installed puppet\n");
  // 8.10.0 is refused and 7.30.0 installs, so 6.29.0 and 10.1.0 are never requested.
  EXPECT_EQ(gem_.Requests(), "search\n^puppet$\n--all\n--no-verbose\n--\n" + GemInstall("8.10.0") + GemInstall("7.30.0"));
  EXPECT_EQ(Record(), kPuppetInstalledByGem);
}

TEST_F(PuppetCommandTest, InstallFailsWhenNoReleaseInstallsOrThereIsNoGemTool) {
  {
    HiddenProgram puppet("/usr/bin/puppet");
    gem_.Write("search.out", "puppet (8.10.0)\n");
    ExpectFailures({{{"puppet", "--install"}, std::string("puppet: install") + kLogHint}});
    EXPECT_EQ(Record(), "");
  }
  // The gem tool is looked for first, even where Puppet is installed.
  HiddenProgram gem("/usr/bin/gem");
  ExpectFailures({{{"puppet", "--install"}, std::string("puppet: install") + kLogHint}},
                 {.env = {"PATH=/usr/bin:/bin"}});
}

TEST_F(PuppetCommandTest, UninstallRemovesOnlyTheGemItInstalled) {
  const ToolRun silent = Tool({"puppet", "--uninstall"});
  EXPECT_EQ(silent.status, 0) << silent.err;
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(gem_.Requests(), "");

  // A record of another kind is refused before the gem tool runs.
  SetRecord("Installed:Package");
  ExpectFailures({{{"puppet", "--uninstall"}, std::string("puppet: uninstall") + kLogHint}});
  EXPECT_EQ(gem_.Requests(), "");

  SetRecord(kPuppetInstalledByGem);
  const ToolRun removed = Tool({"puppet", "--uninstall"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "successfully removed puppet\n");
  EXPECT_EQ(gem_.Requests(), "uninstall\npuppet\n--\n");
  // The record outlives the removal, so the next uninstall calls the gem tool again instead of
  // stopping at a missing record.
  EXPECT_EQ(Record(), kPuppetInstalledByGem);

  gem_.Write("uninstall.status", "1");
  ExpectFailures({{{"puppet", "--uninstall"}, std::string("puppet: uninstall") + kLogHint}});
}

}  // namespace
}  // namespace qenduvoutil::testing
