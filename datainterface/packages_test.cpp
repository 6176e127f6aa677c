// Package queries with the host's real dpkg-query (the test host is a Debian system).
#include "datainterface/packages.h"

#include <gtest/gtest.h>

#include "datainterface/testsupport.h"

namespace datainterface {
namespace {

// Version and size depend on the host, so they need only be present. An unknown package must give
// the same result as a default PackageInfo.
TEST(Packages, RealDpkgKnowsInstalledPackages) {
  EXPECT_TRUE(IsAppIDExist("bash"));
  EXPECT_FALSE(IsAppIDExist("qen-no-such-package"));
  const PackageInfo bash = GetPackageInfo("bash");
  EXPECT_FALSE(bash.version.empty());
  EXPECT_FALSE(bash.installed_size.empty());
  EXPECT_EQ(GetPackageInfo("qen-no-such-package"), PackageInfo{});
}

// The recorder's folder goes into the PATH, so its program answers in place of the real dpkg-query
// and notes one argument per line.
TEST(Packages, DpkgIsAskedWithTheExactArguments) {
  testing::RecordingProgram dpkgQuery("dpkg-query");
  testing::PathPrefix path(dpkgQuery.Folder());

  dpkgQuery.Answer("'install ok installed'\n");
  EXPECT_TRUE(IsAppIDExist("pkg"));
  // The quotes and the backslash reach the program as they are, since no shell strips them;
  // dpkg-query itself reads \n as a newline.
  EXPECT_EQ(dpkgQuery.Args(), "-W\n-f='${Status}\\n'\npkg\n");

  testing::RecordingProgram info("dpkg-query");
  testing::PathPrefix infoPath(info.Folder());
  info.Answer(R"({"version":"1:2.3-4","installed_size":"1234"})"
              "\n");
  // The version is kept as text, so the epoch before the colon survives. The newline that ends the
  // answer is blank space to the JSON parser.
  EXPECT_EQ(GetPackageInfo("pkg"), (PackageInfo{"1234", "1:2.3-4"}));
  EXPECT_EQ(info.Args(),
            "-f\n"
            R"({"version":"${Version}","installed_size":"${Installed-Size}"})"
            "\n-W\npkg\n");
}

TEST(Packages, DpkgAnswersThatDoNotMeanInstalled) {
  // The first two rows share words with the wanted status, but neither contains the whole phrase
  // "install ok installed".
  const struct {
    const char* out;
    int status;
  } cases[] = {
      {"'deinstall ok config-files'", 0},
      {"'install ok half-installed'", 0},
      {"", 0},
      {"'install ok installed'", 1},  // a failed run never counts
  };
  for (const auto& c : cases) {
    testing::RecordingProgram dpkgQuery("dpkg-query");
    testing::PathPrefix path(dpkgQuery.Folder());
    dpkgQuery.Answer(c.out, c.status);
    EXPECT_FALSE(IsAppIDExist("pkg")) << c.out << " " << c.status;
  }
}

TEST(Packages, PackageInfoFromImperfectAnswers) {
  // An empty answer, a missing size and a size given as a number are taken without a log entry,
  // and the fields they lack stay empty. Of two objects in a row neither is used, not even the
  // first. In the last row the failed run is reported and its text is never parsed.
  const struct {
    const char* out;
    int status;
    PackageInfo info;
    const char* entry;  // "" for none
  } cases[] = {
      {"", 0, {}, ""},
      {R"({"version":"1.0"})", 0, {"", "1.0"}, ""},
      {R"({"version":"1.0","installed_size":12})", 0, {"", "1.0"}, ""},
      {R"({"version":"1.0","installed_size":"1"}{"version":"2.0","installed_size":"2"})",
       0,
       {},
       "W GetPackageInfo: decoding the JSON answer: "},
      {"dpkg-query: no packages found matching pkg",
       1,
       {},
       "W GetPackageInfo: getPackageInfoFromPackageManager: runCommand: "},
  };
  for (const auto& c : cases) {
    testing::RecordingProgram dpkgQuery("dpkg-query");
    testing::PathPrefix path(dpkgQuery.Folder());
    // A new capture for each row keeps the entries of earlier rows out of the check.
    testing::LogCapture log;
    dpkgQuery.Answer(c.out, c.status);
    EXPECT_EQ(GetPackageInfo("pkg"), c.info) << c.out;
    EXPECT_TRUE(log.Only(c.entry)) << c.out;
  }
}

TEST(Packages, NamesThatLookLikeOptionsAreNeverPassedOn) {
  testing::RecordingProgram dpkgQuery("dpkg-query");
  testing::PathPrefix path(dpkgQuery.Folder());
  // This answer would make IsAppIDExist true, so a false result shows that the name was refused
  // first.
  dpkgQuery.Answer("'install ok installed'\n");
  for (const char* name : {"", "-a", "--list", "-"}) {
    EXPECT_FALSE(IsAppIDExist(name)) << name;
    EXPECT_EQ(GetPackageInfo(name), PackageInfo{}) << name;
  }
  // Checked after the loop, so it covers both queries for all four names.
  EXPECT_FALSE(dpkgQuery.WasRun());
}

}  // namespace
}  // namespace datainterface
