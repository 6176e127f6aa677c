// The root-safe file helpers as this process's own account, in its own folders.
#include "commonUtils/sysutil/safe_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/files.h"

namespace sysutil {
namespace {

namespace fs = std::filesystem;

TEST(SafePath, AnEntryNameIsOneComponent) {
  // Only "." and ".." are special to the kernel, so "..." and ".hidden" are ordinary names.
  for (std::string_view name : {"p-1", "8c0f6a52-3d7e-4f0e-9a55-1b2c3d4e5f60", "...", ".hidden", "a b"}) {
    EXPECT_TRUE(IsEntryName(name)) << name;
  }
  using namespace std::string_view_literals;
  // The sv suffix takes the length from the literal, so "a\0b"sv has three characters. Made from a
  // plain char pointer, the view would end at "a", which is a valid name, and the NUL would go
  // untested.
  for (std::string_view name : {""sv, "."sv, ".."sv, "../x"sv, "a/b"sv, "/"sv, "a\0b"sv}) {
    EXPECT_FALSE(IsEntryName(name)) << name;
  }
}

TEST(SafePath, OpensRegularFilesOnlyAndNeverTheLinkAtTheEnd) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "file", "content\n");
  fs::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");

  auto [content, err] = ReadRegularFile(dir / "file");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(content, "content\n");
  EXPECT_EQ(ReadRegularFile(dir / "link").err.Text(), "opening the file: Too many levels of symbolic links");
  // A non-blocking read open of a FIFO succeeds without a writer, so this refusal comes from the
  // check of the file type. The write open below fails earlier, in open(2) itself, and so carries
  // the system's text.
  EXPECT_EQ(ReadRegularFile(dir / "fifo").err.Text(), "opening the file: fifo is not a regular file");
  EXPECT_EQ(ReadRegularFile(dir / "folder").err.Text(), "opening the file: folder is not a regular file");
  EXPECT_EQ(ReadRegularFile(dir / "absent").err.Text(), "opening the file: No such file or directory");
  // Writing to a FIFO without a reader would wait for one: refused at once instead.
  EXPECT_EQ(OpenFile(dir / "fifo", O_WRONLY | O_CREAT, 0600).err.Text(),
            "creating the file: No such device or address");
  // O_EXCL keeps its meaning through the helper: a file that already exists is an error.
  EXPECT_TRUE(OpenFile(dir / "file", O_WRONLY | O_CREAT | O_EXCL, 0600).err);
}

TEST(SafePath, ReadAtMostStopsPastItsLimit) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "file", std::string(40000, 'x'));
  // The limit is inclusive: 40000 bytes pass a limit of 40000, while 39999 is one byte too few and
  // gives an error, not a shortened content.
  for (const size_t limit : {size_t{40000}, size_t{39999}, size_t{0}}) {
    auto [file, err] = OpenFile(dir / "file", O_RDONLY);
    ASSERT_FALSE(err) << err.Text();
    auto read = ReadAtMost(file.Fd(), limit);
    if (limit == 40000) {
      EXPECT_EQ(read.value.size(), 40000u);
    } else {
      EXPECT_EQ(read.err.Text(), "more than " + std::to_string(limit) + " bytes");
    }
  }
}

TEST(SafePath, TruncatesOnlyARegularFileAndLeavesItBlocking) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "file", "old");
  auto [file, err] = OpenFile(dir / "file", O_RDWR | O_TRUNC);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(qentest::ReadFile(dir / "file"), "");
  // The open must not block, but callers expect ordinary blocking reads and writes afterwards, so
  // the flag has to be gone from the returned descriptor.
  EXPECT_EQ(fcntl(file.Fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(file.Fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(SafePath, MakesMissingFoldersAndReportsWhatIsNotAFolder) {
  qentest::TempDir dir;
  // The made folders depend on the umask, so it is fixed here: 0750 without the bits of 022 is
  // still 0750. A umask of 077 would give 0700 and fail the check of the mode.
  const mode_t mask = umask(022);
  auto [made, err] = MakeFolders(dir / "a/b/c/", 0750);
  // The mask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  umask(mask);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(made);
  // Checks an ancestor, not the last folder, because each folder made on the way must get the same
  // mode.
  EXPECT_EQ(fs::status(dir / "a/b").permissions(), fs::perms(0750));
  EXPECT_FALSE(MakeFolders(dir / "a/b", 0700).err) << "folders already there are fine";

  qentest::WriteFile(dir / "file", "");
  EXPECT_EQ(MakeFolders(dir / "file/x", 0700).err.Text(), "opening the folder: Not a directory");
  EXPECT_EQ(OpenFolder(dir / "missing").err.Text(), "opening the folder: No such file or directory");
  // The root folder has no last component to split off, so there is no entry to name.
  EXPECT_EQ(OpenParent("/").err.Text(), "opening the folder: Invalid argument");
}

TEST(SafePath, OpensASocketThatIsConnectedThroughItsDescriptorAndNothingElse) {
  qentest::TempDir dir;
  const File listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  const std::string path = dir / "app.sock";
  // copy writes no terminating zero; the zeroed array and the byte held back supply it.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listening.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listening.Fd(), 1), 0);
  // The link points at a real socket, so its refusal below can only be due to the link.
  fs::create_symlink(path, dir / "link");
  qentest::WriteFile(dir / "file", "");

  auto [entry, err] = OpenSocketEntry(path);
  ASSERT_FALSE(err) << err.Text();
  const File client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un through{.sun_family = AF_UNIX, .sun_path = {}};
  DescriptorPath(entry).copy(through.sun_path, sizeof through.sun_path - 1);
  // The listening socket's backlog lets the connect finish without an accept. `entry` must stay
  // open until then, as the path names its descriptor.
  EXPECT_EQ(connect(client.Fd(), reinterpret_cast<sockaddr*>(&through), sizeof through), 0) << strerror(errno);

  // An O_PATH open that does not follow links can hold the link itself, so the type check refuses
  // it, with another text than OpenFile gives for a link.
  EXPECT_EQ(OpenSocketEntry(dir / "link").err.Text(), "opening the socket: link is not a socket");
  EXPECT_EQ(OpenSocketEntry(dir / "file").err.Text(), "opening the socket: file is not a socket");
  EXPECT_EQ(OpenSocketEntry(dir / "absent").err.Text(), "opening the socket: No such file or directory");
}

}  // namespace
}  // namespace sysutil
