// The root-safe file helpers as root inside the sandbox, against what the real service account
// plants in its own folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "commonUtils/sysutil/safe_path.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/service_account.h"

namespace sysutil {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of root's own holding owned_, which belongs to the service account, and
// secret_, which is closed to everyone but root. The tests run as root, so permissions would not
// stop a helper that followed a planted link into secret_; only the helper's own refusal can.
class SafePathRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    // Others need search permission here, or the service account could not reach owned_ inside
    // this folder.
    chmod(dir_.Path().c_str(), 0755);
    ASSERT_TRUE(qentest::MakeServiceAccountFolder(owned_));
    fs::create_directory(secret_);
    chmod(secret_.c_str(), 0700);
    qentest::WriteFile(secret_ + "/file", "root only");
  }

  // Declared before the two paths because their initializers use it, and members are constructed
  // in order of declaration.
  qentest::TempDir dir_;
  const std::string owned_ = dir_ / "owned";
  const std::string secret_ = dir_ / "secret";
};

TEST_F(SafePathRoot, NeverFollowsALinkTheServiceAccountPlantedAnywhereInThePath) {
  ASSERT_TRUE(qentest::AsServiceAccount([&] {
    return symlink(secret_.c_str(), (owned_ + "/folder").c_str()) == 0 &&
           symlink((secret_ + "/file").c_str(), (owned_ + "/file").c_str()) == 0 &&
           mkdir((owned_ + "/real").c_str(), 0755) == 0 &&
           symlink(secret_.c_str(), (owned_ + "/real/deeper").c_str()) == 0;
  }));
  // The links stand first, in the middle and last in the path, and one case reaches its link by
  // way of "..".
  const struct {
    std::string path;
    int flags;
  } cases[] = {
      {owned_ + "/folder/file", O_RDONLY},
      {owned_ + "/folder/file", O_WRONLY | O_TRUNC},
      {owned_ + "/folder/new", O_WRONLY | O_CREAT | O_EXCL},
      {owned_ + "/file", O_RDWR | O_CREAT | O_TRUNC},
      {owned_ + "/real/deeper/file", O_WRONLY | O_APPEND},
      {owned_ + "/real/../folder/file", O_RDONLY},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(OpenFile(c.path, c.flags, 0600).err) << c.path;
  }
  EXPECT_TRUE(OpenFolder(owned_ + "/folder").err);
  EXPECT_TRUE(MakeFolders(owned_ + "/folder/made", 0700).err);
  // An error alone would not show that nothing happened: the unchanged content rules out a
  // truncating open, and the two absent names rule out anything created behind the link.
  EXPECT_EQ(qentest::ReadFile(secret_ + "/file"), "root only");
  EXPECT_FALSE(fs::exists(secret_ + "/new"));
  EXPECT_FALSE(fs::exists(secret_ + "/made"));
}

TEST_F(SafePathRoot, FollowsOnlyLinksThatRootAloneCanHaveMade) {
  // Root's link in root's own folder: an administrator's choice.
  ASSERT_EQ(symlink(secret_.c_str(), (dir_ / "admin").c_str()), 0);
  EXPECT_EQ(ReadRegularFile(dir_ / "admin/file").value, "root only");
  EXPECT_FALSE(OpenFolder(dir_ / "admin").err);

  // Root's link in the account's folder could have been swapped by it; a folder others may
  // write is no better.
  ASSERT_EQ(symlink(secret_.c_str(), (owned_ + "/by-root").c_str()), 0);
  const std::string shared = dir_ / "shared";
  fs::create_directory(shared);
  // The group write bit in 0775 is enough to lose trust, although root owns the folder and made
  // the link. chmod sets it whatever the umask is.
  chmod(shared.c_str(), 0775);
  ASSERT_EQ(symlink(secret_.c_str(), (shared + "/by-root").c_str()), 0);
  EXPECT_TRUE(ReadRegularFile(owned_ + "/by-root/file").err);
  EXPECT_TRUE(ReadRegularFile(shared + "/by-root/file").err);
  // The last component of a file is never followed, whoever made the link.
  ASSERT_EQ(symlink((secret_ + "/file").c_str(), (dir_ / "file-link").c_str()), 0);
  EXPECT_TRUE(ReadRegularFile(dir_ / "file-link").err);
}

TEST_F(SafePathRoot, AFifoOrDeviceTheServiceAccountPlantedNeverBlocks) {
  ASSERT_TRUE(qentest::AsServiceAccount([&] { return mkfifo((owned_ + "/fifo").c_str(), 0666) == 0; }));
  // Making a device node needs privilege, so the root process makes this one in the account's
  // folder.
  ASSERT_EQ(mknod((owned_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  for (const char* name : {"/fifo", "/null"}) {
    // A plain read-only or write-only open of a FIFO waits for the other end, so a regression
    // would show as a hang. On Linux O_RDWR does not wait, which leaves the check of the file type
    // to refuse it.
    for (const int flags : {O_RDONLY, O_WRONLY | O_APPEND, O_WRONLY | O_CREAT | O_APPEND, O_RDWR | O_CREAT | O_TRUNC}) {
      EXPECT_TRUE(OpenFile(owned_ + name, flags, 0600).err) << name << " " << flags;
    }
  }
}

}  // namespace
}  // namespace sysutil
