// The device-id file under /etc/obrinth, inside the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "commonUtils/sysutil/account.h"
#include "datainterface/deviceid.h"
#include "datainterface/hostfacts.h"
#include "datainterface/macaddress.h"
#include "datainterface/serialnumber.h"
#include "datainterface/testsupport.h"
#include "tests/support/sandbox.h"
#include "tests/support/service_account.h"

namespace datainterface {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link is described itself and not its target. When the call fails, the test is
// marked failed and the zeroed struct comes back.
struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

class DeviceIDRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    fs::remove_all(kDeviceIDFolder);
    osquery_.Answer(testing::kSerialQuery, R"([{"hardware_serial":"SERIAL-1"}])");
  }
  testing::OSQueryStandIn osquery_;
};

TEST_F(DeviceIDRoot, AbsentFileGetsANewIdWithFolderAndFileModes) {
  auto [id, err] = GenerateDeviceID();
  ASSERT_FALSE(err) << err.Text();
  // The MAC address and platform are whatever the sandbox reports, so the expected id is computed
  // from the same calls; only the serial is fixed.
  EXPECT_EQ(id, DeviceIDFromFacts(GetMacAddress(), "SERIAL-1", Platform()));
  // SHA-256 gives 32 bytes, two hexadecimal digits each.
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), id);

  const auto account = sysutil::LookupAccount("qenuser").value;
  // The mask 07777 used on st_mode drops the file type bits and leaves the permission, set-id and
  // sticky bits to compare.
  const struct stat folder = StatOf(kDeviceIDFolder);
  EXPECT_EQ(folder.st_mode & 07777, 0755u);
  EXPECT_EQ(folder.st_uid, account.uid);
  const struct stat file = StatOf(kDeviceIDFile);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0644u);

  // Made once, then only read; made again from the same facts when the file has gone.
  EXPECT_EQ(GenerateDeviceID().value, id);
  fs::remove(kDeviceIDFile);
  EXPECT_EQ(GenerateDeviceID().value, id);
  const std::string request = std::string("--json\n") + testing::kSerialQuery + "\n--\n";
  // GenerateDeviceID ran three times but asked osquery twice: the second call found the file and
  // needed no facts.
  EXPECT_EQ(osquery_.Requests(), request + request);
}

TEST_F(DeviceIDRoot, PresentIdIsReadWithoutItsLineBreakAndNotWritten) {
  fs::create_directories(kDeviceIDFolder);
  qentest::WriteFile(kDeviceIDFile, "ABCDEF0123\n");
  auto [id, err] = GenerateDeviceID();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(id, "ABCDEF0123");
  // The line break still being there shows that the trimmed id was not written back.
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), "ABCDEF0123\n");
  // A stored id returns before the serial number is asked for.
  EXPECT_EQ(osquery_.Requests(), "");
}

TEST_F(DeviceIDRoot, BlankFileIsReplacedByANewId) {
  fs::create_directories(kDeviceIDFolder);
  // Trimming leaves nothing of this content, so it counts as no id although the file exists.
  qentest::WriteFile(kDeviceIDFile, " \n\t\n");
  auto [id, err] = GenerateDeviceID();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(id, DeviceIDFromFacts(GetMacAddress(), "SERIAL-1", Platform()));
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), id);
}

TEST_F(DeviceIDRoot, ALinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough) {
  fs::create_directories(kDeviceIDFolder);
  qentest::WriteFile("/etc/qen-secret", "SECRET");
  fs::create_symlink("/etc/qen-secret", kDeviceIDFile);
  auto [id, err] = GenerateDeviceID();
  ASSERT_FALSE(err) << err.Text();
  // Reading through the link would have returned the target's text as the device id.
  EXPECT_NE(id, "SECRET");
  EXPECT_FALSE(fs::is_symlink(kDeviceIDFile));
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), id);
  // Writing through the link would have put the new id here; instead the link itself was replaced
  // by a regular file.
  EXPECT_EQ(qentest::ReadFile("/etc/qen-secret"), "SECRET");
}

// The folder is the service account's once made: what it plants there is replaced, never
// followed, read through or waited on.
TEST_F(DeviceIDRoot, WhatTheServiceAccountPlantsInItsFolderIsReplaced) {
  alarm(60);  // waiting on the FIFO ends the test here, as a failure
  ASSERT_TRUE(qentest::MakeServiceAccountFolder(kDeviceIDFolder));
  qentest::WriteFile("/etc/qen-secret", "SECRET");
  // A plain open of a FIFO for reading blocks until a writer comes, and none does here. It is made
  // as the service account, so it has the owner a planted one would have.
  ASSERT_TRUE(qentest::AsServiceAccount([] { return mkfifo(kDeviceIDFile, 0666) == 0; }));
  auto [id, err] = GenerateDeviceID();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), id);

  fs::remove(kDeviceIDFile);
  ASSERT_TRUE(qentest::AsServiceAccount([] { return symlink("/etc/qen-secret", kDeviceIDFile) == 0; }));
  // Calls the write directly, so replacing a planted link is checked without the read that
  // GenerateDeviceID does first.
  EXPECT_FALSE(WriteDeviceID("NEW"));
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), "NEW");
  EXPECT_EQ(qentest::ReadFile("/etc/qen-secret"), "SECRET");
  alarm(0);
}

TEST_F(DeviceIDRoot, WriteIfNotExistLeavesAnyExistingFileAlone) {
  EXPECT_FALSE(WriteDeviceIDIfNotExist("FIRST"));
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), "FIRST");
  EXPECT_FALSE(WriteDeviceIDIfNotExist("SECOND"));
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), "FIRST");
  // An empty file still exists, so WriteDeviceIDIfNotExist leaves it empty; WriteDeviceID looks at
  // no content and replaces it.
  qentest::WriteFile(kDeviceIDFile, "");
  EXPECT_FALSE(WriteDeviceIDIfNotExist("THIRD"));
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), "");
  EXPECT_FALSE(WriteDeviceID("FOURTH"));
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), "FOURTH");
}

TEST_F(DeviceIDRoot, UnusableFolderFailsTheWrite) {
  // With a regular file at the folder's path the creating step reports no error, and the failure
  // comes one step later, when the folder is opened for the replacement.
  qentest::WriteFile(kDeviceIDFolder, "a file where the folder belongs");
  EXPECT_EQ(WriteDeviceID("ID").Text(),
            "WriteDeviceID: failed to write deviceid file: opening the folder: Not a directory");
  fs::remove(kDeviceIDFolder);

  // A dangling link fails earlier, in the creating step. The rfind call with position 0 tests that
  // the message starts with the given prefix, leaving the rest of the text open.
  fs::create_symlink("/etc/qen-missing", kDeviceIDFolder);
  const auto err = WriteDeviceID("ID");
  EXPECT_EQ(err.Text().rfind("WriteDeviceID: failed to create folder: filesystemutil.CreateDirectory: ", 0),
            0u)
      << err.Text();
  // The folder must not have been created at the link's target.
  EXPECT_FALSE(fs::exists("/etc/qen-missing"));
  fs::remove(kDeviceIDFolder);
}

// The processor information's Serial lines, from a fixture mounted over /proc/cpuinfo in the
// sandbox's private mount namespace.
TEST(SerialNumberRoot, NativeSerialFromTheProcessorInformation) {
  QEN_REQUIRE_SANDBOX();
  // Each line starting with Serial gives its second field, split at single spaces. In the first
  // case the tabs and colon belong to field one and the number is field two. A line without a
  // space comes back whole, two spaces in a row make field two empty, and several results are
  // joined by line breaks.
  const struct {
    const char* cpuinfo;
    const char* serial;
  } cases[] = {
      {"processor\t: 0\nHardware\t: BCM2835\nRevision\t: a02082\nSerial\t\t: 00000000abcdef12\nModel\t\t: "
       "Pi\n",
       "00000000abcdef12"},
      {"Serial\n", "Serial"},
      {"processor\t: 0\nmodel name\t: Some CPU\n", ""},
      {"Serial a\nSerial b\n", "a\nb"},
      {"Serial  empty second field\nSerial c", "\nc"},
  };
  for (const auto& c : cases) {
    testing::CpuInfo cpuinfo(c.cpuinfo);
    testing::OSQueryStandIn osquery;
    // An empty serial from osquery makes fetchSerialNumber fall back to the native reading, so
    // both calls must agree.
    osquery.Answer(testing::kSerialQuery, R"([{"hardware_serial":""}])");
    EXPECT_EQ(fetchSerialNumberNatively(), c.serial) << c.cpuinfo;
    EXPECT_EQ(fetchSerialNumber(), c.serial) << c.cpuinfo;
  }
}

}  // namespace
}  // namespace datainterface
