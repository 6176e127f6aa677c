// The back ends against recording stand-ins of the package tools on the search path.
#include "qenDuvoAgent/application/packagemanager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "tests/support/files.h"

namespace application {
namespace {

using Lines = std::vector<std::string>;

class PackageTools : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = getenv("PATH");
    setenv("PATH", (std::string(QEN_SOURCE_DIR) + "/tests/standins/packagetools:" + oldPath_).c_str(), 1);
    setenv("PACKAGE_TOOL_LOG", (dir_ / "calls").c_str(), 1);
    // A status inherited from the surrounding environment would turn runs that should succeed into
    // failures.
    unsetenv("PACKAGE_TOOL_STATUS");
  }
  void TearDown() override {
    // The environment belongs to the whole process, so changes left here would reach the tests
    // that run after this one.
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("PACKAGE_TOOL_LOG");
    unsetenv("PACKAGE_TOOL_STATUS");
  }

  // Each call the stand-ins recorded: the tool's name, then its arguments.
  std::vector<Lines> Calls() const {
    std::vector<Lines> calls;
    // No log file means that no tool was started; the empty list lets a test compare "nothing ran"
    // like any other result.
    if (!std::filesystem::exists(dir_ / "calls")) return calls;
    Lines call;
    std::string text = qentest::ReadFile(dir_ / "calls");
    size_t start = 0;
    // The log holds one argument per line and an empty line after each call: "yum", "install",
    // "/x.rpm" and an empty line become one list of three. A call is added only when its empty
    // line is reached, so text after the last one is dropped.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (line.empty()) {
        calls.push_back(std::move(call));
        // A moved-from vector has no promised content, so it is cleared before the next call is
        // gathered in it.
        call.clear();
      } else {
        call.push_back(std::move(line));
      }
    }
    return calls;
  }

  qentest::TempDir dir_;
  std::string oldPath_;
};

// The options expected ahead of every operation of a family's tool. They are compared whole and in
// order, so a change to a back end's fixed options has to be made here too.
const Lines kApt = {"apt-get", "--option=Dpkg::Options::=--force-confold", "--option=Dpkg::Options::=--force-unsafe-io",
                    "--assume-yes", "--quiet"};
const Lines kYum = {"yum", "--assumeyes", "--debuglevel=1"};
const Lines kZypper = {"zypper", "--quiet", "--non-interactive"};

// The base is taken by value, so the shared constants stay as they are while the operands are
// added to the copy.
Lines With(Lines base, const Lines& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// Runs update, install and remove for the families and compares the complete argument lists. The
// path with a space in it would show up as two arguments if a command line were split by a shell
// on the way. The slackware and other rows fall to the plain tool named by defaultMgr; for
// slackware an update succeeds without running anything.
TEST_F(PackageTools, EveryOperationIsOneArgumentListWithEachOperandOneArgument) {
  using Op = std::function<errorutil::Error(IPackageManager&)>;
  const Op update = [](IPackageManager& m) { return m.Update(); };
  const Op install = [](IPackageManager& m) { return m.Install({"/var/cache/my app.deb", "/tmp/b.rpm"}); };
  const Op remove = [](IPackageManager& m) { return m.Remove({"lib+plus-1.0_x", "b"}); };
  const struct {
    std::string family;
    std::string defaultMgr;
    Op op;
    std::vector<Lines> calls;
  } cases[] = {
      {"debian", "dpkg", update, {With(kApt, {"update"})}},
      {"debian", "dpkg", install, {With(kApt, {"install", "/var/cache/my app.deb", "/tmp/b.rpm"})}},
      {"debian", "dpkg", remove, {With(kApt, {"remove", "lib+plus-1.0_x", "b"})}},
      {"rhel", "rpm", update, {With(kYum, {"clean", "expire-cache"})}},
      {"fedora", "rpm", install, {With(kYum, {"install", "/var/cache/my app.deb", "/tmp/b.rpm"})}},
      {"rhel", "rpm", remove, {With(kYum, {"remove", "lib+plus-1.0_x", "b"})}},
      {"suse", "rpm", update, {With(kZypper, {"refresh"})}},
      {"suse", "rpm", install, {With(kZypper, {"install", "/var/cache/my app.deb", "/tmp/b.rpm"})}},
      {"suse", "rpm", remove, {With(kZypper, {"remove", "lib+plus-1.0_x", "b"})}},
      {"slackware", "rpm", update, {}},
      {"slackware", "rpm", install, {{"rpm", "-ivh", "--nodeps", "/var/cache/my app.deb", "/tmp/b.rpm"}}},
      {"slackware", "rpm", remove, {{"rpm", "-e", "lib+plus-1.0_x", "b"}}},
      {"other", "dpkg", install, {{"dpkg", "-i", "/var/cache/my app.deb", "/tmp/b.rpm"}}},
      {"other", "dpkg", remove, {{"dpkg", "-r", "lib+plus-1.0_x", "b"}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ / "calls");
    const auto manager = PackageManagerFor(c.family, c.defaultMgr);
    const errorutil::Error err = c.op(*manager);
    EXPECT_FALSE(err) << c.family << ": " << err.Text();
    EXPECT_EQ(Calls(), c.calls) << c.family;
  }
}

// The refusal has to come from the managers themselves, before a process is started: a name such
// as "--purge" would otherwise be read by the tool as an option, and a relative path could be
// taken for a package name.
TEST_F(PackageTools, NamesThatAreNotPlainAndRelativePathsAreRefusedBeforeAnyToolRuns) {
  const std::string hostileNames[] = {"-oDPkg::Pre-Invoke::=touch /tmp/x",
                                      "--purge",
                                      "a b",
                                      "a\tb",
                                      "a;rm -rf /",
                                      "$(id)",
                                      "",
                                      ".hidden",
                                      "+x",
                                      "a/b",
                                      "a\nb"};
  // The first three families have a distribution tool; the last two use rpm and dpkg directly, so
  // both kinds of back end are covered.
  for (const std::string family : {"debian", "rhel", "suse", "slackware", "other"}) {
    const auto manager = PackageManagerFor(family, family == "other" ? "dpkg" : "rpm");
    for (const std::string& name : hostileNames) {
      // A good name ahead of the bad one shows that the whole list is checked before anything is
      // removed, not name by name as the work goes on.
      EXPECT_TRUE(manager->Remove({"fine", name})) << family << ": " << name;
      EXPECT_TRUE(manager->Remove({name})) << family << ": " << name;
    }
    for (const std::string& path :
         {std::string("-oDPkg::Pre-Invoke::=x"), std::string("relative.deb"), std::string()}) {
      EXPECT_TRUE(manager->Install({path})) << family << ": " << path;
    }
    // An empty list is an error as well, not a success with nothing to do.
    EXPECT_TRUE(manager->Install({})) << family;
    EXPECT_TRUE(manager->Remove({})) << family;
  }
  // One look at the log at the end covers all the refusals above, since any run would have left
  // its record there.
  EXPECT_EQ(Calls(), std::vector<Lines>{});
  EXPECT_EQ(PackageManagerFor("other", "dpkg")->Remove({}).Text(), "nativePackageManager.Remove: empty package name");
  EXPECT_EQ(PackageManagerFor("other", "dpkg")->Install({""}).Text(),
            "nativePackageManager.Install: empty installer path");
}

TEST_F(PackageTools, ALockedDatabaseIsTriedThirtyTimesTenSecondsApart) {
  std::vector<std::chrono::seconds> pauses;
  // The recorder takes the place of real waiting; 29 pauses of 10 seconds would otherwise hold the
  // test for 290 seconds.
  const Pause note = [&](std::chrono::seconds s) { pauses.push_back(s); };
  setenv("PACKAGE_TOOL_STATUS", "100", 1);
  DistributionPackageManager yum(YumTool(), note);
  const errorutil::Error err = yum.Install({"/x.rpm"});
  ASSERT_TRUE(err);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix
  // alone.
  EXPECT_EQ(err.Text().rfind("yum install: error: ", 0), 0u) << err.Text();
  EXPECT_EQ(Calls().size(), 30u);
  // One pause fewer than runs: there is none after the thirtieth attempt, as nothing follows it.
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(29, std::chrono::seconds(10)));

  // Other failures, and an apt install that cannot find the package, end at once.
  const struct {
    const DistributionTool* tool;
    processutil::RunResult result;
    size_t runs;
  } cases[] = {
      {&AptTool(), {"", "E: Unable to locate package x", errorutil::Error("exit status 100"), 100}, 1},
      {&AptTool(), {"", "", errorutil::Error("exit status 1"), 1}, 1},
      {&ZypperTool(), {"", "", errorutil::Error("signal: Killed"), -1}, 1},
  };
  for (const auto& c : cases) {
    size_t runs = 0;
    // The third argument takes the place of the process run, so the result is fixed by the case
    // and the runs can be counted.
    DistributionPackageManager manager(*c.tool, note, [&](const std::string&, const Lines&) {
      ++runs;
      return c.result;
    });
    EXPECT_TRUE(manager.Install({"/x"}));
    EXPECT_EQ(runs, c.runs) << c.result.errOut;
  }
  size_t runs = 0;
  DistributionPackageManager apt(AptTool(), note, [&](const std::string&, const Lines&) {
    // Runs 1 and 2 fail with status 100; run 3 returns an empty result, which holds no error and
    // counts as success. The retries therefore stop at three.
    return ++runs < 3 ? processutil::RunResult{"", "", errorutil::Error("exit status 100"), 100} : processutil::RunResult{};
  });
  EXPECT_FALSE(apt.Remove({"x"}));
  EXPECT_EQ(runs, 3u);
}

TEST_F(PackageTools, NativeFailuresCarryTheOutputsThatAreThere) {
  const struct {
    processutil::RunResult result;
    std::string text;
  } cases[] = {
      {{"", "dpkg: error\n", errorutil::Error("exit status 2")},
       "nativePackageManager.Remove: runAction: error: exit status 2, errOut: dpkg: error\n"},
      {{"said\n", "", errorutil::Error("exit status 2")},
       "nativePackageManager.Remove: runAction: error: exit status 2, out: said\n"},
  };
  for (const auto& c : cases) {
    // The case is captured by reference, which holds because the manager lives no longer than this
    // turn of the loop.
    NativePackageManager dpkg("dpkg", [&](const std::string&, const Lines&) { return c.result; });
    EXPECT_EQ(dpkg.Remove({"x"}).Text(), c.text);
  }
  setenv("PATH", dir_.Path().c_str(), 1);  // no tool anywhere on the search path
  NativePackageManager rpm("rpm");
  // The install is tried only when FindTool comes up empty, so a machine where it still finds an
  // rpm does not have it started here.
  if (FindTool("rpm").empty()) {
    EXPECT_EQ(rpm.Install({"/x.rpm"}).Text().rfind("nativePackageManager.Install: runAction: error: ", 0), 0u);
  }
}

}  // namespace
}  // namespace application
