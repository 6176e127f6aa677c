/*
 * Exercises the device key file on a real file system inside the sandbox: its creation, its
 * immutable flag, and the refusal to replace a key or follow a link. The tests share the fixed
 * path from DeviceKeyPath, so the fixture clears the flag after each one, and its temporary log
 * folder lets a test search what was logged. An error value counts as true, so ASSERT_FALSE on a
 * call means that it succeeded.
 */
#include "qenDuvoUtil/devicekey/devicekey.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "commonUtils/cryptoutil/aes.h"
#include "logger/logger.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace cryptoutil {
namespace {

// Also false when the file cannot be opened or its flags cannot be read, so a false result alone
// does not prove that the file exists. Links are followed here, unlike in setImmutableFlag.
bool Immutable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int flags = 0;
  const bool read = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return read && (flags & FS_IMMUTABLE_FL) != 0;
}

class DeviceKey : public ::testing::Test {
 protected:
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    logger::Initialize("keytest", 10, 1, 4, 30, logDir_.Path().string());
  }
  void TearDown() override {
    logger::Close();
    // The sandbox goes away with the test, the flag with it; cleared anyway for tidiness.
    if (std::filesystem::exists(DeviceKeyPath())) (void)setImmutableFlag(DeviceKeyPath(), false);
  }
  std::string Log() const { return qentest::ReadFile(logDir_ / "keytest.log"); }

  qentest::TempDir logDir_;
};

TEST_F(DeviceKey, AnAbsentKeyIsMadeOnceForTheServiceAccountImmutableAndNeverLogged) {
  const std::string& path = DeviceKeyPath();
  ASSERT_EQ(path, "/opt/obrinth/qen-duvo/.aes_keys/aes_key.bin");
  ASSERT_FALSE(std::filesystem::exists(path));
  // storeAESKey makes only the last folder, .aes_keys, and fails unless the folder above it is
  // there.
  std::filesystem::create_directories("/opt/obrinth/qen-duvo");  // the installation's

  ASSERT_FALSE(GenerateAESKey());
  const std::string key = qentest::ReadFile(path);
  // The file holds the hex form of a SHA-256 digest: 32 bytes at two digits each give 64.
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}"))) << key;
  const passwd* account = getpwnam("qenuser");
  ASSERT_NE(account, nullptr);
  struct stat file {};
  ASSERT_EQ(lstat(path.c_str(), &file), 0);
  // The mask 07777 keeps the set-id and sticky bits in the comparison.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(file.st_uid, account->pw_uid);
  struct stat folder {};
  ASSERT_EQ(lstat(std::filesystem::path(path).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, account->pw_uid);
  EXPECT_TRUE(Immutable(path));
  EXPECT_EQ(Log().find(key), std::string::npos) << "the key reached the log";

  // What is encrypted under it reads back.
  auto [cipher, err] = AESEncryptString("token", "");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(AESDecryptString(cipher, "").value, "token");

  // A second run keeps it.
  ASSERT_FALSE(GenerateAESKey());
  EXPECT_EQ(qentest::ReadFile(path), key);
}

// The service account would own the folder root runs programs from.
TEST_F(DeviceKey, WithoutTheHomeNoFolderIsMade) {
  ASSERT_FALSE(std::filesystem::exists("/opt/obrinth"));
  EXPECT_EQ(GenerateAESKey().Text(), "storeAESKey: the folder /opt/obrinth/qen-duvo does not exist");
  EXPECT_FALSE(std::filesystem::exists("/opt/obrinth"));
}

TEST_F(DeviceKey, APresentKeyIsLeftAsItIsWithOrWithoutTheFlag) {
  const std::string& path = DeviceKeyPath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string existing(64, 'b');
  qentest::WriteFile(path, existing);

  ASSERT_FALSE(GenerateAESKey());
  EXPECT_EQ(qentest::ReadFile(path), existing);
  EXPECT_FALSE(Immutable(path)) << "an existing key is not touched at all";

  ASSERT_FALSE(setImmutableFlag(path, true));
  ASSERT_TRUE(Immutable(path));
  ASSERT_FALSE(GenerateAESKey());
  EXPECT_EQ(qentest::ReadFile(path), existing);
  ASSERT_FALSE(setImmutableFlag(path, false));
  EXPECT_FALSE(Immutable(path));
}

TEST_F(DeviceKey, KeyWritingNeverFollowsALinkPlantedInTheKeyFolder) {
  // The key folder belongs to the service account, which could plant a link to root's files.
  const std::string& path = DeviceKeyPath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string target = "/etc/qen-target";
  qentest::WriteFile(target, "root's");
  std::filesystem::create_symlink(target, path);

  // Opening with O_NOFOLLOW fails on the link, so an error is expected here and the target's flags
  // stay as they were.
  EXPECT_TRUE(setImmutableFlag(path, true));
  EXPECT_FALSE(Immutable(target));
  // Exclusive creation finds the link's own name taken (EEXIST), which storeAESKey reports as
  // success without writing.
  EXPECT_FALSE(storeAESKey(path, std::string(64, 'c'))) << "a file already there is left alone";
  EXPECT_EQ(qentest::ReadFile(target), "root's");
  EXPECT_FALSE(Immutable(target));
  // The empty key is turned down before the path is looked at.
  EXPECT_TRUE(storeAESKey(path, "").Is(errorutil::ErrEmptyArguments));
}

}  // namespace
}  // namespace cryptoutil
