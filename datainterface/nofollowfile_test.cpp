#include "datainterface/nofollowfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/files.h"

namespace datainterface {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(ReplaceFileNoFollow, WritesTheWholeContentWithTheModeAndLeavesNoTemporaryFile) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "id", "old content that is longer");
  ASSERT_FALSE(ReplaceFileNoFollow(dir.Path(), "id", "NEW", 0644));
  EXPECT_EQ(qentest::ReadFile(dir / "id"), "NEW");
  EXPECT_EQ(ModeOf(dir / "id"), 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFileNoFollow, ReplacesALinkInsteadOfWritingThroughIt) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "target", "precious");
  fs::create_symlink(dir / "target", dir / "id");
  ASSERT_FALSE(ReplaceFileNoFollow(dir.Path(), "id", "NEW", 0644));
  EXPECT_FALSE(fs::is_symlink(dir / "id"));
  EXPECT_EQ(qentest::ReadFile(dir / "id"), "NEW");
  EXPECT_EQ(qentest::ReadFile(dir / "target"), "precious");
}

TEST(ReplaceFileNoFollow, RefusesAFolderThatIsALink) {
  qentest::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const auto err = ReplaceFileNoFollow(dir / "link", "id", "NEW", 0644);
  EXPECT_EQ(err.Text(), "opening the folder: Not a directory");
  EXPECT_FALSE(fs::exists(dir / "real/id"));
  EXPECT_EQ(ReplaceFileNoFollow(dir / "missing", "id", "NEW", 0644).Text(),
            "opening the folder: No such file or directory");
}

TEST(ReadFileNoFollow, ReadsRegularFilesOnly) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "file", "content\n");
  fs::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  auto [content, err] = ReadFileNoFollow(dir / "file");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(content, "content\n");
  EXPECT_EQ(ReadFileNoFollow(dir / "link").err.Text(), "opening the file: Too many levels of symbolic links");
  EXPECT_EQ(ReadFileNoFollow(dir / "fifo").err.Text(),
            "opening the file: " + (dir / "fifo") + " is not a regular file");
  EXPECT_EQ(ReadFileNoFollow(dir / "absent").err.Text(), "opening the file: No such file or directory");
}

}  // namespace
}  // namespace datainterface
