// The generic-data accessors over the process store, inside the sandbox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "commonUtils/sysutil/account.h"
#include "datainterface/deviceid.h"
#include "datainterface/genericdata.h"
#include "datainterface/storetest.h"

namespace datainterface {
namespace {

using databaseutil::DBTable;
namespace fs = std::filesystem;

// Adds nothing to StoreTest; the name only groups the cases. Data(key, value) stores a record
// where the accessors look for it, and a second call with the same key takes the place of the
// first, which the table of number cases below relies on.
class GenericData : public testing::StoreTest {};

TEST_F(GenericData, EmptyStoreGivesTheDefaults) {
  testing::LogCapture log;
  EXPECT_EQ(GetQENDuvoVersion(), "");
  EXPECT_EQ(GetPlatformType(), 0);
  EXPECT_EQ(GetBundleID(), "");
  EXPECT_EQ(GetInstalledSize(), 0);
  EXPECT_EQ(GetHTTPTimeoutSec(), 0);
  EXPECT_EQ(GetEnrollmentUserUUID(), "");
  EXPECT_EQ(GetPackageID(), "com.skelmar.linux.agent.amd64.deb");
  // The expected entries stop after "Read: " so that the test does not depend on the wording of
  // the store's own error.
  for (const char* prefix : {"getQENDuvoVersion", "getPlatformType", "getBundleID", "getInstalledSize",
                             "getHTTPTimeoutSec", "getEnrollmentUserUUID", "getPackageID"}) {
    EXPECT_TRUE(log.Has(std::string("E ") + prefix + ": dbHandler.Read: ")) << prefix << "\n" << log.Text();
  }

  // A missing wipe status is an ordinary state, so it gives 0 without an entry, unlike the keys
  // above. It needs a capture of its own because the first one already holds their failures.
  testing::LogCapture wipeLog;
  EXPECT_EQ(GetDeviceWipeStatus(), 0);
  EXPECT_TRUE(wipeLog.Entries().empty()) << wipeLog.Text();
}

TEST_F(GenericData, StoredValuesAndNumberRules) {
  // The whole text has to be a number: "30s" gives 0, not 30. 99999999999 lies above the int32_t
  // maximum of 2147483647 and gives 0 as well, not a truncated value. "Platform" differs from the
  // rest in that a value that is no number leaves no entry.
  const struct {
    const char* key;
    const char* value;
    int32_t (*accessor)();
    int32_t expected;
    const char* entry;  // "" for none
  } cases[] = {
      {"Platform", "12", GetPlatformType, 12, ""},
      {"Platform", "twelve", GetPlatformType, 0, ""},
      {"InstalledSize", "20480", GetInstalledSize, 20480, ""},
      {"InstalledSize", "20 KB", GetInstalledSize, 0,
       "E getInstalledSize: parsing number: \"20 KB\": invalid syntax"},
      {"HTTPTimeOutSecond", "45", GetHTTPTimeoutSec, 45, ""},
      {"HTTPTimeOutSecond", "30s", GetHTTPTimeoutSec, 0,
       "E getHTTPTimeoutSec: parsing number: \"30s\": invalid syntax"},
      {"HTTPTimeOutSecond", "99999999999", GetHTTPTimeoutSec, 0, "E getHTTPTimeoutSec: parsing number: "},
      {"DeviceWipeStatus", "2", GetDeviceWipeStatus, 2, ""},
      {"DeviceWipeStatus", "done", GetDeviceWipeStatus, 0, "E getDeviceWipeStatus: parsing number: "},
  };
  // The record is stored before the capture starts, so that the check sees the accessor's entries
  // alone.
  for (const auto& c : cases) {
    Data(c.key, c.value);
    testing::LogCapture log;
    EXPECT_EQ(c.accessor(), c.expected) << c.key << "=" << c.value;
    EXPECT_TRUE(log.Only(c.entry)) << c.key << "=" << c.value;
  }

  Data("Version", "24.1.0");
  Data("Bundle", "com.skelmar.linux.agent");
  Data("EnrolledUserUUID", "user-uuid");
  EXPECT_EQ(GetQENDuvoVersion(), "24.1.0");
  EXPECT_EQ(GetBundleID(), "com.skelmar.linux.agent");
  EXPECT_EQ(GetEnrollmentUserUUID(), "user-uuid");
}

TEST_F(GenericData, PackageIDFromModelAndInstaller) {
  // One missing part discards the other too: with only the model stored the result is amd64.deb,
  // not armhf.deb.
  Data("Model", "armhf");
  EXPECT_EQ(GetPackageID(), "com.skelmar.linux.agent.amd64.deb");
  Data("Installer", "rpm");
  EXPECT_EQ(GetPackageID(), "com.skelmar.linux.agent.armhf.rpm");
}

TEST_F(GenericData, UserAndGroupFallBackToTheServiceAccount) {
  // The expected ids are looked up, so the test holds for whatever ids the account was given.
  const auto account = sysutil::LookupAccount("qenuser").value;
  testing::LogCapture log;
  EXPECT_EQ(GetUserID(), static_cast<int32_t>(account.uid));
  EXPECT_EQ(GetUserGroupID(), static_cast<int32_t>(account.gid));
  EXPECT_TRUE(log.Has("W getUserID: dbHandler.Read: ")) << log.Text();
  EXPECT_TRUE(log.Has("W getUserGroupID: dbHandler.Read: ")) << log.Text();

  // The account stands in for a record that cannot be read, not for one that cannot be parsed:
  // "staff" gives 0, not the account's group id.
  Data("UserID", "1234");
  Data("GroupID", "staff");
  EXPECT_EQ(GetUserID(), 1234);
  EXPECT_EQ(GetUserGroupID(), 0);

  // The record has to go first, or the stored 1234 would still answer and the account would not be
  // needed. This part comes last because it removes the account that the first half compares with.
  // With both sources gone the entry is an E, no longer a W.
  ASSERT_FALSE(Handle(DBTable::GenericData)->Delete("UserID"));
  ASSERT_EQ(std::system("userdel qenuser"), 0);
  testing::LogCapture noAccount;
  EXPECT_EQ(GetUserID(), 0);
  EXPECT_TRUE(noAccount.Has("E getUserID: looking up the account: ")) << noAccount.Text();
}

TEST_F(GenericData, SerialNumberIsDetectedOnceAndThenStored) {
  testing::OSQueryStandIn osquery;
  osquery.Answer(testing::kSerialQuery, R"([{"hardware_serial":"SER-9"}])");
  testing::LogCapture log;
  EXPECT_EQ(GetSerialNumberWithDb(), "SER-9");
  EXPECT_TRUE(log.Has("W getSerialNumber: dbHandler.Read: ")) << log.Text();
  // Reads the table directly, so that the write itself is checked and not just the accessor's
  // answer.
  EXPECT_EQ(databaseutil::ReadAs<std::string>(*Handle(DBTable::GenericData), "SerialNumber").value, "SER-9");

  // Detection would now give another serial; getting SER-9 again shows that the second call was
  // answered from the stored record.
  osquery.Answer(testing::kSerialQuery, R"([{"hardware_serial":"CHANGED"}])");
  EXPECT_EQ(GetSerialNumberWithDb(), "SER-9");
}

TEST_F(GenericData, NoSerialFoundIsNotStored) {
  testing::OSQueryStandIn osquery;
  osquery.Answer(testing::kSerialQuery, "[]");
  // This CPU text names no serial, so it cannot supply one in place of the empty query result.
  testing::CpuInfo cpuinfo("processor\t: 0\nmodel name\t: Some CPU\n");
  EXPECT_EQ(GetSerialNumberWithDb(), "");
  // A stored empty serial would count as readable and keep later calls from detecting one, so the
  // read must still fail.
  EXPECT_TRUE(databaseutil::ReadAs<std::string>(*Handle(DBTable::GenericData), "SerialNumber").err);
}

TEST_F(GenericData, DeviceIDIsWrittenBackWhenTheFileHasGone) {
  // Removing the folder and not only the file shows that the folder is made again as well.
  fs::remove_all(kDeviceIDFolder);
  testing::LogCapture log;
  EXPECT_EQ(GetDeviceID(), "");
  EXPECT_TRUE(log.Has("E getDeviceID: dbHandler.Read: ")) << log.Text();
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), "");
  EXPECT_TRUE(fs::exists(kDeviceIDFile));

  // The file that the first call left empty counts as existing, so the stored id reaches it only
  // once it has been removed.
  Data("DeviceID", "STORED-ID");
  EXPECT_EQ(GetDeviceID(), "STORED-ID");
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), "") << "an existing file is left alone";
  fs::remove(kDeviceIDFile);
  EXPECT_EQ(GetDeviceID(), "STORED-ID");
  EXPECT_EQ(qentest::ReadFile(kDeviceIDFile), "STORED-ID");
}

}  // namespace
}  // namespace datainterface
