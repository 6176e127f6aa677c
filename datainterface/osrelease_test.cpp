#include "datainterface/osrelease.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "tests/support/files.h"

namespace datainterface {
namespace {

TEST(OSRelease, VersionIsTheUnquotedVersionID) {
  EXPECT_EQ(ParseOSRelease("ID=debian\nVERSION_ID=\"12\"\n").version, "12");
  EXPECT_EQ(ParseOSRelease("ID=raspbian\nVERSION_ID=11\nVERSION=\"11 (bullseye)\"\n").version, "11");
  EXPECT_EQ(ParseOSRelease("ID=arch\n").version, "");
}

TEST(OSRelease, PlatformFamilyAndPackageManagerFromFixtures) {
  const struct {
    const char* text;
    const char* platform;
    const char* family;
    const char* packageManager;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n", "debian", "debian",
       "dpkg"},
      {"NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n", "ubuntu", "debian", "dpkg"},
      {"ID=\"rhel\"\nID_LIKE=\"fedora\"\n", "rhel", "rhel", "rpm"},
      {"ID=\"centos\"\nID_LIKE=\"rhel fedora\"\n", "centos", "rhel", "rpm"},
      {"ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", "rocky", "rhel", "rpm"},
      {"ID=fedora\n", "fedora", "fedora", "rpm"},
      {"ID=\"sles\"\nID_LIKE=\"suse\"\n", "sles", "suse", "rpm"},
      {"ID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n", "opensuse-leap", "suse", "rpm"},
      {"ID=slackware\n", "slackware", "slackware", "rpm"},
      {"ID=arch\n", "arch", "arch", ""},
      {"ID=alpine\n", "alpine", "alpine", ""},
      // A derivative that only its ID_LIKE places.
      {"ID=zorin\nID_LIKE='ubuntu debian'\n", "zorin", "debian", "dpkg"},
      {"ID=unknownos\nID_LIKE=\"nothing known\"\n", "unknownos", "", ""},
      // Comments, blanks, spaces around lines, upper case and escapes.
      {"# comment\n\n  ID=\"Debi\\an\"  \r\nID_LIKE=\n", "debian", "debian", "dpkg"},
      // No ID: os-release's own default.
      {"NAME=Something\n", "linux", "", ""},
      {"", "linux", "", ""},
  };
  for (const auto& c : cases) {
    const Distribution got = ParseOSRelease(c.text);
    EXPECT_EQ(got.platform, c.platform) << c.text;
    EXPECT_EQ(got.family, c.family) << c.text;
    EXPECT_EQ(PackageManagerOf(got.family), c.packageManager) << c.text;
  }
}

TEST(OSRelease, PackageManagerComparesTheFamilyExactly) {
  EXPECT_EQ(PackageManagerOf("Debian"), "");
  EXPECT_EQ(PackageManagerOf("ubuntu"), "");
  EXPECT_EQ(PackageManagerOf("Linux"), "");
  EXPECT_EQ(PackageManagerOf(""), "");
}

TEST(OSRelease, ReadsTheFirstReadableFile) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "os-release", "ID=fedora\n");
  const auto missing = dir / "absent";
  const auto present = dir / "os-release";

  auto [distribution, err] = ReadDistribution({missing, present});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(distribution.platform, "fedora");

  auto [none, noneErr] = ReadDistribution({missing});
  ASSERT_TRUE(noneErr);
  EXPECT_EQ(noneErr.Text().rfind("reading os-release: " + missing + ": ", 0), 0u) << noneErr.Text();
}

// A program started by another task while the file is open must not inherit it. The reader is
// held inside its read by a FIFO standing in for the file, and its descriptor looked at there.
TEST(OSRelease, TheFileIsOpenedCloseOnExec) {
  qentest::TempDir dir;
  const std::string fifo = dir / "os-release";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return ReadDistribution({fifo}); });
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader's open
  ASSERT_GE(writer, 0);
  // The writer's open returns as soon as the reader's open has reached the FIFO, which can be
  // just before the reader's descriptor is in the table: look again for a short while.
  const auto flagsOf = [](const std::string& info) {
    return std::stoul(info.substr(info.find("flags:\t") + 7), nullptr, 8);
  };
  std::optional<std::string> readerInfo;
  for (int attempt = 0; attempt < 500 && !readerInfo; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code err;
      if (std::filesystem::read_symlink(entry.path(), err) != fifo) continue;
      const std::string info = qentest::ReadFile("/proc/self/fdinfo/" + entry.path().filename().string());
      if ((flagsOf(info) & O_ACCMODE) == O_RDONLY) readerInfo = info;
    }
  }
  EXPECT_TRUE(readerInfo) << "the reader's descriptor was not found";
  if (readerInfo) {
    EXPECT_NE(flagsOf(*readerInfo) & O_CLOEXEC, 0u) << *readerInfo;
  }
  ASSERT_EQ(write(writer, "ID=debian\n", 10), 10);
  close(writer);
  EXPECT_EQ(reading.get().value.platform, "debian");
}

}  // namespace
}  // namespace datainterface
