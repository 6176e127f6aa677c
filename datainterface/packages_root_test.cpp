// Package queries on other distribution families, with the sandbox's own /etc/os-release and
// dpkg database.
#include <gtest/gtest.h>

#include <fstream>

#include "datainterface/hostfacts.h"
#include "datainterface/packages.h"
#include "datainterface/testsupport.h"
#include "tests/support/sandbox.h"

namespace datainterface {
namespace {

// Repeats the format of packages.cpp, so a change there fails the argument check until both agree.
constexpr char kRpmFormat[] = R"(\{\"version\":\"%{VERSION}\",\"installed_size\":\"%{SIZE}\"\})";

// The four texts cover the families that PackageManagerOf maps to rpm: rhel, fedora, suse and
// slackware. Each one goes the whole way from the os-release file to the arguments of the program.
TEST(PackagesRoot, RpmFamiliesAskRpm) {
  QEN_REQUIRE_SANDBOX();
  for (const char* osRelease :
       {"ID=\"rhel\"\n", "ID=fedora\n", "ID=\"sles\"\nID_LIKE=\"suse\"\n", "ID=slackware\n"}) {
    testing::SetOSRelease(osRelease);
    // Stops the test when the family is wrong, as the checks below would then fail for a
    // misleading reason.
    ASSERT_EQ(DefaultPackageManager(), "rpm") << osRelease;

    testing::RecordingProgram rpm("rpm");
    testing::PathPrefix path(rpm.Folder());
    rpm.Answer("bash-5.1.8-6.el9.x86_64\n");
    EXPECT_TRUE(IsAppIDExist("bash"));
    EXPECT_EQ(rpm.Args(), "-q\nbash\n");

    // A second recorder with its own folder keeps the arguments of GetPackageInfo apart from those
    // of IsAppIDExist.
    testing::RecordingProgram info("rpm");
    testing::PathPrefix infoPath(info.Folder());
    // rpm counts bytes; the answer is in KiB like dpkg's, rounded up.
    info.Answer(R"({"version":"5.1.8","installed_size":"7738634"})");
    // 7738634 bytes are 7557 full KiB and 266 bytes more, hence 7558. The size comes first in
    // PackageInfo, before the version.
    EXPECT_EQ(GetPackageInfo("bash"), (PackageInfo{"7558", "5.1.8"}));
    EXPECT_EQ(info.Args(), std::string("-qa\n--queryformat\n") + kRpmFormat + "\nbash\n");
  }
}

// Tries the rounding at its edges: 1024 bytes are exactly 1 KiB, and 1025 begin a second one.
// 4294967296000 does not fit in 32 bits, so it needs the 64-bit count. "(none)" is no number and
// leaves the size empty.
TEST(PackagesRoot, RpmSizesInKiB) {
  QEN_REQUIRE_SANDBOX();
  testing::SetOSRelease("ID=fedora\n");
  const struct {
    const char* bytes;
    const char* kib;
  } cases[] = {{"0", "0"}, {"1", "1"}, {"1024", "1"}, {"1025", "2"}, {"4294967296000", "4194304000"}, {"(none)", ""}};
  for (const auto& c : cases) {
    testing::RecordingProgram rpm("rpm");
    testing::PathPrefix path(rpm.Folder());
    rpm.Answer(std::string(R"({"version":"1","installed_size":")") + c.bytes + "\"}");
    EXPECT_EQ(GetPackageInfo("pkg").installed_size, c.kib) << c.bytes;
  }
}

TEST(PackagesRoot, RpmAnswersThatDoNotMeanInstalled) {
  QEN_REQUIRE_SANDBOX();
  testing::SetOSRelease("ID=rocky\nID_LIKE=\"rhel centos fedora\"\n");
  // The first row has both a failing status and the telling text. The second has status 0, so the
  // text alone must decide, and the third succeeds without saying anything.
  const struct {
    const char* out;
    int status;
  } cases[] = {{"package nano is not installed\n", 1}, {"package nano is not installed\n", 0}, {"", 0}};
  for (const auto& c : cases) {
    testing::RecordingProgram rpm("rpm");
    testing::PathPrefix path(rpm.Folder());
    rpm.Answer(c.out, c.status);
    EXPECT_FALSE(IsAppIDExist("nano")) << c.out << c.status;
  }
}

// arch is in the family table but has no package manager, so the family is known here and the
// query still fails before any program is run.
TEST(PackagesRoot, UnknownFamilyHasNoPackageManager) {
  QEN_REQUIRE_SANDBOX();
  testing::SetOSRelease("ID=arch\n");
  testing::LogCapture log;
  EXPECT_EQ(PlatformFamily(), "arch");
  EXPECT_EQ(DefaultPackageManager(), "");
  EXPECT_FALSE(IsAppIDExist("bash"));
  EXPECT_EQ(GetPackageInfo("bash"), PackageInfo{});
  // The prefixes run from the outermost caller inwards, and the quoted empty text is the manager
  // name that was looked up.
  EXPECT_TRUE(
      log.Has("W GetPackageInfo: getPackageInfoFromPackageManager: finding the query program: "
              "no package manager for \"\""))
      << log.Text();
}

// The real dpkg-query on packages added to the sandbox's copy of the dpkg database.
TEST(PackagesRoot, DpkgStatusOfRealDatabaseEntries) {
  QEN_REQUIRE_SANDBOX();
  // Appending keeps the entries already in the database. Each new entry starts with a newline
  // because a blank line separates dpkg's records.
  std::ofstream status("/var/lib/dpkg/status", std::ios::app);
  status
      << "\nPackage: qen-test-installed\nStatus: install ok installed\nPriority: optional\n"
         "Section: misc\nInstalled-Size: 1234\nMaintainer: Test <test@example.invalid>\n"
         "Architecture: all\nVersion: 2.5-1\nDescription: test package\n"
         "\nPackage: qen-test-removed\nStatus: deinstall ok config-files\nPriority: optional\n"
         "Section: misc\nInstalled-Size: 10\nMaintainer: Test <test@example.invalid>\n"
         "Architecture: all\nVersion: 1.0\nConffiles:\n /etc/qen-test.conf 0123456789abcdef0123456789abcdef\n"
         "Description: test package\n";
  // Closing flushes the stream, so that dpkg-query, a separate process, finds the new entries.
  status.close();
  EXPECT_TRUE(IsAppIDExist("qen-test-installed"));
  // A removed package keeps its record while its configuration files remain, so having a record is
  // not enough to count as installed.
  EXPECT_FALSE(IsAppIDExist("qen-test-removed"));
  // 1234 comes back unchanged, because just rpm's sizes are converted.
  EXPECT_EQ(GetPackageInfo("qen-test-installed"), (PackageInfo{"1234", "2.5-1"}));
}

}  // namespace
}  // namespace datainterface
