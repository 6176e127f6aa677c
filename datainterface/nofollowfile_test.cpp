/*
 * Checks the replacement in real temporary folders: what a success leaves behind, what happens to
 * a link at the target name, and which error an unusable folder gives.
 */
#include "datainterface/nofollowfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/files.h"

namespace datainterface {
namespace {

namespace fs = std::filesystem;

// lstat looks at the entry itself, not at what a link points to; the mask drops the file type and
// keeps the permission bits.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(ReplaceFileNoFollow, WritesTheWholeContentWithTheModeAndLeavesNoTemporaryFile) {
  qentest::TempDir dir;
  // The old content is longer than the new, so a write in place without truncation would leave a
  // tail.
  qentest::WriteFile(dir / "id", "old content that is longer");
  ASSERT_FALSE(ReplaceFileNoFollow(dir.Path(), "id", "NEW", 0644));
  EXPECT_EQ(qentest::ReadFile(dir / "id"), "NEW");
  EXPECT_EQ(ModeOf(dir / "id"), 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// A rename replaces the directory entry, here the link, so the link's target keeps its content.
TEST(ReplaceFileNoFollow, ReplacesALinkInsteadOfWritingThroughIt) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "target", "precious");
  fs::create_symlink(dir / "target", dir / "id");
  ASSERT_FALSE(ReplaceFileNoFollow(dir.Path(), "id", "NEW", 0644));
  EXPECT_FALSE(fs::is_symlink(dir / "id"));
  EXPECT_EQ(qentest::ReadFile(dir / "id"), "NEW");
  EXPECT_EQ(qentest::ReadFile(dir / "target"), "precious");
}

TEST(ReplaceFileNoFollow, ReportsAFolderThatCannotBeOpened) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "file", "");
  EXPECT_EQ(ReplaceFileNoFollow(dir / "file", "id", "NEW", 0644).Text(), "opening the folder: Not a directory");
  EXPECT_EQ(ReplaceFileNoFollow(dir / "missing", "id", "NEW", 0644).Text(),
            "opening the folder: No such file or directory");
}

}  // namespace
}  // namespace datainterface
