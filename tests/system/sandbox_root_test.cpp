// The sandbox itself: whatever the machine holds in the product's own folders (an installed
// product, a tool that once ran), every test starts without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commonUtils/processutil/process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace {

bool SetImmutable(const std::string& path, bool set) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = set ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return done;
}

// A nested sandbox stands for the one a test gets.
processutil::RunResult InNestedSandbox(const std::string& script,
                                       const std::string& sandbox = QEN_SOURCE_DIR "/tests/sandbox") {
  processutil::Process nested;
  nested.AppPath = sandbox;
  nested.Args = {"/bin/sh", "-c", script};
  nested.Env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};  // no QEN_SANDBOX: a sandbox of its own
  nested.EnvOnly = true;
  return nested.Run();
}

// Each path as a machine with the product installed holds it; in here they are made in this
// test's own copy of the folders.
TEST(Sandbox, TheProductsOwnFoldersStartEmptyWhateverTheMachineHolds) {
  QEN_REQUIRE_SANDBOX();
  // /usr is the machine's own: a private layer over /usr/share holds the remote-support folder.
  qentest::TempDir layers;
  ASSERT_EQ(mount("layers", layers.Path().c_str(), "tmpfs", 0, nullptr), 0);
  std::filesystem::create_directories(layers / "upper");
  std::filesystem::create_directories(layers / "work");
  const std::string options = "lowerdir=/usr/share,upperdir=" + layers / "upper" + ",workdir=" + layers / "work";
  ASSERT_EQ(mount("overlay", "/usr/share", "overlay", 0, options.c_str()), 0);

  const char* files[] = {"/etc/qen-duvo.conf",
                         "/etc/obrinth/deviceid",
                         "/opt/obrinth/qen-duvo/bin/agent",
                         "/opt/obrinth/qen-duvo/.aes_keys/aes_key.bin",
                         "/opt/obrinth/qen-tandro/version.txt",
                         "/var/opt/obrinth/qen-duvo/data/AgentData.db",
                         "/var/log/qen-duvo/qenDuvoAgent.log",
                         "/var/tmp/tandro.rnu",
                         "/usr/share/Tandro/Logs/tandro.log"};
  std::string listing = "ls -d";
  for (const char* file : files) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    qentest::WriteFile(file, "installed");
    listing += std::string(" ") + file + " " + std::filesystem::path(file).parent_path().string();
  }
  // The installed key cannot be removed at all.
  const std::string key = "/opt/obrinth/qen-duvo/.aes_keys/aes_key.bin";
  ASSERT_TRUE(SetImmutable(key, true));

  const processutil::RunResult seen = InNestedSandbox(listing + " 2>/dev/null; true");
  ASSERT_FALSE(seen.err) << seen.err.Text() << seen.errOut;
  EXPECT_EQ(seen.out, "/etc\n/var/tmp\n") << "only the machine's own folders are left";

  for (const char* file : files) EXPECT_EQ(qentest::ReadFile(file), "installed") << "changed outside: " << file;
  EXPECT_TRUE(SetImmutable(key, false));
  ASSERT_EQ(umount("/usr/share"), 0);
  ASSERT_EQ(umount(layers.Path().c_str()), 0);
}

// What a test leaves in root's home or the temporary folder stays in its sandbox; both keep
// their owner and mode.
TEST(Sandbox, RootsHomeAndTheTemporaryFolderAreItsOwn) {
  QEN_REQUIRE_SANDBOX();
  // A copy of the sandbox away from both folders, which may hold the source tree.
  const std::string copy = "/var/tmp/nested/tests/sandbox";
  std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
  std::filesystem::copy_file(QEN_SOURCE_DIR "/tests/sandbox", copy, std::filesystem::copy_options::overwrite_existing);
  // Modes of their own, in this test's sandbox only.
  ASSERT_EQ(mount("home", "/root", "tmpfs", 0, "mode=0750"), 0);
  ASSERT_EQ(mount("temporary", "/tmp", "tmpfs", 0, "mode=1777"), 0);

  const processutil::RunResult inside =
      InNestedSandbox("stat -c '%n %a %U' /root /tmp && touch /root/left-by-a-test /tmp/left-by-a-test", copy);
  EXPECT_FALSE(inside.err) << inside.err.Text() << inside.errOut;
  EXPECT_EQ(inside.out, "/root 750 root\n/tmp 1777 root\n");
  EXPECT_TRUE(std::filesystem::is_empty("/root"));
  EXPECT_TRUE(std::filesystem::is_empty("/tmp"));
  ASSERT_EQ(umount("/tmp"), 0);
  ASSERT_EQ(umount("/root"), 0);
  std::filesystem::remove_all("/var/tmp/nested");
}

}  // namespace
