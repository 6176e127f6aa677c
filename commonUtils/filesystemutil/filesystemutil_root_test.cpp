// Owners of what the helpers create, as root inside the sandbox with a real service account.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/service_account.h"

namespace filesystemutil {
namespace {

struct Ids {
  uid_t uid;
  gid_t gid;
  bool operator==(const Ids&) const = default;
};

Ids OwnerOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid};
}

Ids AccountIds(const char* name) {
  const passwd* account = getpwnam(name);
  EXPECT_NE(account, nullptr) << name;
  return account ? Ids{account->pw_uid, account->pw_gid} : Ids{0, 0};
}

TEST(FilesystemUtilRoot, CreatedFilesAndFoldersBelongToTheServiceAccount) {
  QEN_REQUIRE_SANDBOX();
  const Ids service = AccountIds("qenuser");
  ASSERT_NE(service.uid, 0u);
  qentest::TempDir dir;

  ASSERT_FALSE(WriteFile(dir / "a/b/data", "x").err);
  ASSERT_FALSE(CreateDirectory(dir / "folder/inner", true, 0700));
  for (const char* made : {"a", "a/b", "a/b/data", "folder", "folder/inner"}) {
    EXPECT_EQ(OwnerOf(dir / made), service) << made;
  }
  // An existing folder keeps its owner.
  EXPECT_EQ(OwnerOf(dir.Path().string()), (Ids{0, 0}));
}

TEST(FilesystemUtilRoot, AnExplicitOwnerIsLookedUpByNameAndWrittenBack) {
  QEN_REQUIRE_SANDBOX();
  const Ids nobody = AccountIds("nobody");
  qentest::TempDir dir;

  FileOwner byName{.uid = 7, .gid = 7, .userName = "nobody"};
  auto [file, err] = CreateFile(dir / "p/by-name", false, true, 0644, &byName);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ((Ids{static_cast<uid_t>(byName.uid), static_cast<gid_t>(byName.gid)}), nobody);
  EXPECT_EQ(OwnerOf(dir / "p"), nobody);
  EXPECT_EQ(OwnerOf(dir / "p/by-name"), nobody);

  FileOwner byIds{.uid = 4321, .gid = 8765, .userName = ""};
  ASSERT_FALSE(CreateDirectory(dir / "ids", true, 0700, &byIds));
  EXPECT_EQ(OwnerOf(dir / "ids"), (Ids{4321, 8765}));

  FileOwner unknown{.uid = 5, .gid = 5, .userName = "no-such-account"};
  SetOwnership(dir / "ids", &unknown);
  EXPECT_EQ(unknown.uid, 0);
  EXPECT_EQ(unknown.gid, 0);
  EXPECT_EQ(OwnerOf(dir / "ids"), (Ids{0, 0}));
}

TEST(FilesystemUtilRoot, WithoutTheServiceAccountFilesGoToRoot) {
  QEN_REQUIRE_SANDBOX();
  ASSERT_EQ(std::system("userdel qenuser"), 0);
  qentest::TempDir dir;
  chown(dir.Path().c_str(), 1234, 1234);
  ASSERT_FALSE(WriteFile(dir / "sub/file", "x").err);
  EXPECT_EQ(OwnerOf(dir / "sub"), (Ids{0, 0}));
  EXPECT_EQ(OwnerOf(dir / "sub/file"), (Ids{0, 0}));
}

// The service account owns its folders; root writing there must not be turned against a file
// elsewhere by a link the account planted.
TEST(FilesystemUtilRoot, RootNeverFollowsALinkPlantedInTheServiceAccountsFolder) {
  QEN_REQUIRE_SANDBOX();
  const Ids service = AccountIds("qenuser");
  qentest::TempDir dir;
  const std::string secret = dir / "secret";
  qentest::WriteFile(secret, "root only");
  chmod(secret.c_str(), 0600);
  ASSERT_FALSE(CreateDirectory(dir / "owned", true, 0700));
  const std::string planted = dir / "owned/data";
  ASSERT_EQ(symlink(secret.c_str(), planted.c_str()), 0);

  EXPECT_TRUE(WriteFile(planted, "overwritten").err);
  SetOwnership(planted);
  EXPECT_EQ(qentest::ReadFile(secret), "root only");
  EXPECT_EQ(OwnerOf(secret), (Ids{0, 0}));
  EXPECT_EQ(OwnerOf(planted), service);  // the link itself, harmless

  qentest::WriteFile(dir / "owned/sub-target", "");
  const std::string outside = dir / "outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  qentest::WriteFile(outside + "/keep", "1");
  ASSERT_EQ(symlink(outside.c_str(), (dir / "owned/dirlink").c_str()), 0);
  EXPECT_FALSE(RemoveAll(dir / "owned"));
  EXPECT_EQ(qentest::ReadFile(outside + "/keep"), "1");
}

// The account itself plants the links, anywhere on the way to what root writes or empties.
TEST(FilesystemUtilRoot, RootNeverFollowsALinkTheServiceAccountPlantsOnTheWay) {
  QEN_REQUIRE_SANDBOX();
  qentest::TempDir dir;
  chmod(dir.Path().c_str(), 0755);
  const std::string owned = dir / "owned";
  const std::string outside = dir / "outside";
  ASSERT_TRUE(qentest::MakeServiceAccountFolder(owned));
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  qentest::WriteFile(outside + "/keep", "1");
  ASSERT_TRUE(qentest::AsServiceAccount([&] {
    return symlink(outside.c_str(), (owned + "/cache").c_str()) == 0 &&
           symlink(outside.c_str(), (owned + "/data").c_str()) == 0;
  }));

  EXPECT_TRUE(WriteFile(owned + "/data/new", "planted").err);
  EXPECT_TRUE(WriteFile(owned + "/data/keep", "overwritten").err);
  EXPECT_TRUE(CreateFile(owned + "/data/other", false, true, 0600).err);
  EXPECT_TRUE(CreateDirectory(owned + "/data/folder", true, 0700));
  EXPECT_TRUE(RemoveAll(owned + "/cache"));
  EXPECT_EQ(qentest::ReadFile(outside + "/keep"), "1");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);
}

// A file that must not be overwritten is only ever made new: what the account put in its place
// meanwhile is neither truncated nor given away.
TEST(FilesystemUtilRoot, CreateWithoutOverwriteNeverTakesOverAFileTheAccountPutThere) {
  QEN_REQUIRE_SANDBOX();
  qentest::TempDir dir;
  chmod(dir.Path().c_str(), 0755);
  const std::string owned = dir / "owned";
  ASSERT_TRUE(qentest::MakeServiceAccountFolder(owned));
  ASSERT_TRUE(qentest::AsServiceAccount([&] {
    return mkfifo((owned + "/fifo").c_str(), 0666) == 0;
  }));
  // Exists() sees the FIFO: no file, no error, and nothing waits on it.
  auto [file, err] = CreateFile(owned + "/fifo", false, true, 0600);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_FALSE(file);
  EXPECT_TRUE(CreateFile(owned + "/fifo", true, true, 0600).err);
}

}  // namespace
}  // namespace filesystemutil
