/*
 * Runs the file helpers against real files under a temporary folder and checks what they return as
 * well as what they leave on disk. A typical case builds its files below `dir_`, calls one helper,
 * then compares content, mode and error text. The error texts are compared in full, so rewording a
 * message or changing how prefixes are wrapped breaks these cases. The fixture pins the umask
 * because the expected folder modes depend on it.
 */
#include "commonUtils/filesystemutil/filesystemutil.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>
#include <thread>
#include <vector>

#include "commonUtils/filesystemutil/read.h"
#include "commonUtils/filesystemutil/tempfolder.h"
#include "tests/support/files.h"
#include "tests/support/startable.h"

namespace filesystemutil {
namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission, set-id and sticky bits. If lstat fails, the test is marked failed
// and the zeroed status gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Fixes the umask for the test, since directory modes are reduced by it.
class FilesystemUtil : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so the old value has to be put back or later tests
  // would inherit 022. With 022, a requested 0777 becomes 0755.
  void SetUp() override { saved_ = umask(022); }
  void TearDown() override { umask(saved_); }
  qentest::TempDir dir_;

 private:
  mode_t saved_ = 0;
};

// The last check looks below a regular file, which the system answers with ENOTDIR and not ENOENT.
TEST_F(FilesystemUtil, ExistsCountsOnlyAbsenceAsMissing) {
  qentest::WriteFile(dir_ / "file", "x");
  EXPECT_FALSE(Exists(""));
  EXPECT_FALSE(Exists(dir_ / "missing"));
  EXPECT_TRUE(Exists(dir_ / "file"));
  EXPECT_TRUE(Exists(dir_.Path().string()));
  // A status that cannot be read for another reason than absence counts as existing.
  EXPECT_TRUE(Exists(dir_ / "file/below"));
}

// Each text starts with the name of the helper that refused, so the checks also show that the
// refusal came from the function called and not from one further down.
TEST_F(FilesystemUtil, EmptyArgumentsAreRefused) {
  EXPECT_EQ(CreateFile("", true, true, 0600).err.Text(),
            "filesystemutil.CreateFile: empty file path provided");
  EXPECT_EQ(CreateDirectory("", true, 0700).Text(),
            "filesystemutil.CreateDirectory: empty directory path provided");
  EXPECT_EQ(WriteFile("", "x").err.Text(), "filesystemutil.WriteFile: empty file path provided");
  EXPECT_EQ(GetFileList("", "*").err.Text(), "filesystemutil.GetFileList: empty directory");
  EXPECT_EQ(FileHash("").err.Text(), "filesystemutil.FileHash: empty argument");
}

// An installation directory that resolved empty is no parent: nothing is made in "/".
TEST_F(FilesystemUtil, ATemporaryFolderNeedsAParent) {
  // On failure the returned folder has an empty path, so a caller can tell that there is nothing
  // to use.
  auto [folder, err] = TempFolder::MakeIn("", ".app-");
  EXPECT_EQ(err.Text(), "TempFolder: no folder to make .app- in");
  EXPECT_EQ(folder.Path(), "");
  auto [made, madeErr] = TempFolder::MakeIn(dir_.Path(), ".app-");
  ASSERT_FALSE(madeErr) << madeErr.Text();
  // Only the start of the name is compared; what follows the prefix is left open.
  EXPECT_TRUE(made.Path().starts_with(dir_ / ".app-")) << made.Path();
}

// The mode argument applies to the file alone: the parents made on the way get 0700 although 0666
// is asked for.
TEST_F(FilesystemUtil, CreateFileMakesParentsWith0700AndTheFileWithItsExactMode) {
  const std::string path = dir_ / "a/b/c.conf";
  auto [file, err] = CreateFile(path, false, true, 0666);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(file);
  // 0666 is chosen because the umask would show: 0666 without 022 is 0644.
  EXPECT_EQ(ModeOf(path), 0666u);  // not reduced by the umask
  EXPECT_EQ(ModeOf(dir_ / "a"), 0700u);
  EXPECT_EQ(ModeOf(dir_ / "a/b"), 0700u);

  // Open for reading and writing, at the start.
  ASSERT_EQ(write(file.Fd(), "hello", 5), 5);
  // The write left the offset at 5, the end of the file; without going back, the read would return
  // 0 bytes.
  ASSERT_EQ(lseek(file.Fd(), 0, SEEK_SET), 0);
  char back[5] = {};
  ASSERT_EQ(read(file.Fd(), back, 5), 5);
  EXPECT_EQ(std::string(back, 5), "hello");
  EXPECT_FALSE(file.Close());
}

TEST_F(FilesystemUtil, CreateFileLeavesAnExistingFileUnlessOverwriting) {
  const std::string path = dir_ / "kept";
  qentest::WriteFile(path, "old content");
  // A starting mode other than the 0600 requested below lets the test see whether the mode was
  // touched.
  chmod(path.c_str(), 0644);

  // An existing file without overwrite gives neither an error nor a file, so callers must check
  // the value too before using the descriptor.
  auto untouched = CreateFile(path, false, true, 0600);
  EXPECT_FALSE(untouched.err);
  EXPECT_FALSE(untouched.value);
  EXPECT_EQ(qentest::ReadFile(path), "old content");
  EXPECT_EQ(ModeOf(path), 0644u);

  // Overwriting empties the file and also replaces its mode, 0644 becoming 0600.
  auto replaced = CreateFile(path, true, true, 0600);
  ASSERT_FALSE(replaced.err) << replaced.err.Text();
  EXPECT_TRUE(replaced.value);
  EXPECT_EQ(qentest::ReadFile(path), "");
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(FilesystemUtil, CreateFileWithoutCreateParentsFailsForAMissingParent) {
  const std::string parent = dir_ / "missing";
  // Two prefixes appear because the folder helper's refusal is passed on inside CreateFile's own
  // error.
  EXPECT_EQ(CreateFile(parent + "/file", true, false, 0600).err.Text(),
            "filesystemutil.CreateFile: filesystemutil.CreateDirectory: parent directory doesn't "
            "exist for folder: " + parent);
  EXPECT_FALSE(Exists(parent));
}

// A refused mode change is only logged, and a new file is never more open than asked: nobody
// may open it between its creation and its mode being set.
TEST_F(FilesystemUtil, ANewFileIsNeverMoreOpenThanItsMode) {
  QEN_SKIP_WHEN_EMULATED("it refuses the seccomp filter that makes the mode change fail");
  const std::string path = dir_ / "secret";
  // A seccomp filter cannot be taken off again, so it is installed in a child process; in the test
  // process it would break fchmod for every later test.
  const pid_t pid = fork();
  if (pid == 0) {
    // With no umask, nothing but the mode used at creation can hold the permissions down.
    umask(0);
    // Every fchmod fails from here on.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The program loads the system call number and compares it with fchmod. On a match it skips 0
    // instructions and returns EPERM; otherwise it skips 1 and reaches the return that allows the
    // call.
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The order matters: without privileges, the kernel accepts a filter only once no_new_privs is
    // set.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      // Exit code 2 marks a failed set-up, as opposed to 1 for a failed creation. `_exit` also
      // avoids running the exit handlers and flushing the buffers copied from the parent.
      _exit(2);
    }
    const auto created = CreateFile(path, false, true, 0600);
    _exit(created.err || !created.value ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // With fchmod refused, 0600 shows that the file was already restricted without that call.
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(FilesystemUtil, CreateFileNeverWritesThroughALink) {
  const std::string target = dir_ / "target";
  const std::string link = dir_ / "link";
  qentest::WriteFile(target, "precious");
  // The target starts at 0644, so a change to the requested 0600 through the link would be
  // noticed.
  chmod(target.c_str(), 0644);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  const auto created = CreateFile(link, true, true, 0600);
  // The reason is the text of ELOOP, which open gives for a link when O_NOFOLLOW is set.
  EXPECT_EQ(created.err.Text(),
            "filesystemutil.CreateFile: createfile: creating the file: Too many levels of symbolic links");
  EXPECT_EQ(qentest::ReadFile(target), "precious");
  EXPECT_EQ(ModeOf(target), 0644u);
}

// Unlike the file mode above, folder modes are subject to the umask: 0777 without 022 gives 0755
// at all three levels. The trailing slash must not disturb this.
TEST_F(FilesystemUtil, CreateDirectoryMakesMissingAncestorsWithTheTargetMode) {
  const std::string path = dir_ / "x/y/z/";
  ASSERT_FALSE(CreateDirectory(path, true, 0777));
  for (const char* made : {"x", "x/y", "x/y/z"}) EXPECT_EQ(ModeOf(dir_ / made), 0755u) << made;
}

TEST_F(FilesystemUtil, CreateDirectoryLeavesAnExistingFolderAlone) {
  const std::string path = dir_ / "existing";
  ASSERT_EQ(mkdir(path.c_str(), 0751), 0);
  chmod(path.c_str(), 0751);
  EXPECT_FALSE(CreateDirectory(path, true, 0700));
  EXPECT_EQ(ModeOf(path), 0751u);
}

TEST_F(FilesystemUtil, CreateDirectoryWithoutCreateParentsMakesNothing) {
  const std::string path = dir_ / "child";  // its parent exists
  EXPECT_EQ(CreateDirectory(path, false, 0700).Text(),
            "filesystemutil.CreateDirectory: parent directory doesn't exist for folder: " + path);
  EXPECT_FALSE(Exists(path));
}

TEST_F(FilesystemUtil, CreateDirectoryReportsAParentThatCannotBeMade) {
  // A dangling link stands where the parent should be made (this process's own link in its own
  // folder: trusted, and followed to nowhere).
  const std::string parent = dir_ / "dangling";
  ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), parent.c_str()), 0);
  EXPECT_EQ(CreateDirectory(parent + "/leaf", true, 0700).Text(),
            "filesystemutil.CreateDirectory: failed to create folder: " + parent +
                ", error: filesystemutil.CreateDirectory: making the directory: opening the folder: "
                "No such file or directory: " + parent);
}

TEST_F(FilesystemUtil, ConcurrentCreationOfOneFolderSucceedsForAll) {
  const std::string path = dir_ / "shared/deep/folder";
  std::vector<errorutil::Error> results(8);
  {
    // Each jthread joins when the vector is destroyed, so the closing brace waits for all eight
    // tasks before the results are read. Each task writes only its own element and the vector is
    // never resized meanwhile, so no lock is needed.
    std::vector<std::jthread> tasks;
    for (auto& result : results) tasks.emplace_back([&] { result = CreateDirectory(path, true, 0700); });
  }
  for (const auto& result : results) EXPECT_FALSE(result) << result.Text();
  EXPECT_TRUE(Exists(path));
}

TEST_F(FilesystemUtil, WriteFileReplacesTheContentWithMode0600) {
  const std::string path = dir_ / "new/dir/data.bin";
  const auto first = WriteFile(path, "a much longer first content");
  ASSERT_FALSE(first.err) << first.err.Text();
  // The explicit length keeps the null byte inside; built from the literal alone, the string would
  // end after "b". Being shorter than the first content, it also reveals leftovers if the file
  // were not truncated.
  const std::string binary("b\0c", 3);
  const auto second = WriteFile(path, binary);
  ASSERT_FALSE(second.err) << second.err.Text();
  EXPECT_EQ(second.value, 3);
  EXPECT_EQ(qentest::ReadFile(path), binary);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(dir_ / "new"), 0700u);
}

// The old content is lost even though an error comes back, so callers must not read this failure
// as "file unchanged".
TEST_F(FilesystemUtil, WriteFileOfNothingLeavesAnEmptyFileAndFails) {
  const std::string path = dir_ / "empty";
  qentest::WriteFile(path, "previous");
  const auto result = WriteFile(path, "");
  EXPECT_EQ(result.err.Text(), "filesystemutil.WriteFile: copying the data: bytes written = 0");
  EXPECT_EQ(result.value, 0);
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(qentest::ReadFile(path), "");
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(FilesystemUtil, RemoveAllEmptiesTheFolderWithoutFollowingLinks) {
  // A folder that does not exist counts as already emptied.
  EXPECT_FALSE(RemoveAll(dir_ / "missing"));

  const std::string root = dir_ / "cache";
  const std::string outside = dir_ / "outside";
  ASSERT_FALSE(CreateDirectory(root + "/d1/d2", true, 0700));
  ASSERT_FALSE(CreateDirectory(outside, true, 0700));
  qentest::WriteFile(root + "/f", "1");
  qentest::WriteFile(root + "/.hidden", "1");
  qentest::WriteFile(root + "/d1/d2/f", "1");
  qentest::WriteFile(outside + "/keep", "1");
  // The link sits one level down, so it is met during the recursion and must be unlinked, not
  // entered.
  ASSERT_EQ(symlink(outside.c_str(), (root + "/d1/link").c_str()), 0);

  ASSERT_FALSE(RemoveAll(root));
  EXPECT_TRUE(Exists(root));
  // The pattern "*" also matches names with a leading dot, so an empty list proves that .hidden is
  // gone too.
  EXPECT_EQ(GetFileList(root, "*").value, std::vector<std::string>{});
  EXPECT_EQ(qentest::ReadFile(outside + "/keep"), "1");
}

TEST_F(FilesystemUtil, RemoveFolderTakesTheFolderItselfAndOnlyTheLinksThatPointOut) {
  EXPECT_FALSE(RemoveFolder(dir_ / "missing"));
  // Here even the parent is missing, so opening it fails; RemoveFolder then finds that the path
  // does not exist and reports success.
  EXPECT_FALSE(RemoveFolder(dir_ / "missing/below"));

  const std::string outside = dir_ / "outside";
  ASSERT_FALSE(CreateDirectory(outside, true, 0700));
  qentest::WriteFile(outside + "/keep", "1");
  const std::string folder = dir_ / "scripts";
  ASSERT_FALSE(CreateDirectory(folder + "/sub", true, 0700));
  qentest::WriteFile(folder + "/sub/s.sh", "1");
  ASSERT_EQ(symlink(outside.c_str(), (folder + "/sub/link").c_str()), 0);
  ASSERT_FALSE(RemoveFolder(folder));
  EXPECT_FALSE(Exists(folder));

  // A folder that is itself a link: the link goes, its target stays whole.
  const std::string linked = dir_ / "linked";
  ASSERT_EQ(symlink(outside.c_str(), linked.c_str()), 0);
  ASSERT_FALSE(RemoveFolder(linked));
  EXPECT_FALSE(Exists(linked));
  EXPECT_EQ(qentest::ReadFile(outside + "/keep"), "1");
}

TEST_F(FilesystemUtil, GetFileListMatchesNamesAndSortsThem) {
  for (const char* name : {"b.crt", "a.crt", ".hidden.crt", "c.pem", "a.crt.bak", "x1", "x2", "x10"}) {
    qentest::WriteFile(dir_ / name, "");
  }
  // A folder with a matching name shows that the list is not limited to files.
  ASSERT_EQ(mkdir((dir_ / "sub.crt").c_str(), 0700), 0);
  const std::string d = dir_.Path().string();
  // "x?" leaves out x10 because "?" stands for exactly one character. "[!abx.s]*" leaves only
  // c.pem, since every other name starts with one of the excluded characters.
  const struct {
    std::string pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"*.crt", {".hidden.crt", "a.crt", "b.crt", "sub.crt"}},
      {"x?", {"x1", "x2"}},
      {"[ab].*", {"a.crt", "a.crt.bak", "b.crt"}},
      {"[!abx.s]*", {"c.pem"}},
      {"*.der", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const auto& name : c.names) expected.push_back(d + "/" + name);
    // The folder is passed with a trailing slash, yet the expected paths contain a single one.
    const auto listed = GetFileList(d + "/", c.pattern);
    EXPECT_FALSE(listed.err) << c.pattern;
    EXPECT_EQ(listed.value, expected) << c.pattern;
  }
}

TEST_F(FilesystemUtil, GetFileListRefusesAMissingFolderAndAMalformedPattern) {
  EXPECT_EQ(GetFileList(dir_ / "missing", "*").err.Text(),
            "filesystemutil.GetFileList: invalid path " + (dir_ / "missing"));
  // In turn: a class never closed, the same after a literal, a lone backslash at the end, and an
  // empty class.
  for (const char* pattern : {"[", "a[bc", "x\\", "[]"}) {
    EXPECT_EQ(GetFileList(dir_.Path().string(), pattern).err.Text(),
              "filesystemutil.GetFileList: syntax error in pattern")
        << pattern;
  }
}

// The 200000-byte content exceeds FileHash's 65536-byte buffer, so it takes at least four reads
// and checks that the pieces are joined correctly.
TEST_F(FilesystemUtil, FileHashIsUpperCaseSha256) {
  const struct {
    std::string content, hash;
  } cases[] = {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {std::string(200000, 'a'), "2287D207F24A941FF3B56C04C8A25AD56B63E3023207B3BB5B4AC0C9869D74BE"},
  };
  for (const auto& c : cases) {
    qentest::WriteFile(dir_ / "f", c.content);
    const auto hashed = FileHash(dir_ / "f");
    EXPECT_FALSE(hashed.err);
    EXPECT_EQ(hashed.value, c.hash) << c.content.size();
  }
  EXPECT_EQ(FileHash(dir_ / "missing").err.Text(),
            "filesystemutil.FileHash: opening the file: No such file or directory");
  // A folder can be opened read-only, so the failure only shows at the first read.
  EXPECT_EQ(FileHash(dir_.Path().string()).err.Text(),
            "filesystemutil.FileHash: reading the file: Is a directory");
}

TEST_F(FilesystemUtil, ReadWholeFileReadsRegularFilesAndNeverWaitsOnAFifo) {
  qentest::WriteFile(dir_ / "file", "content");
  // Nobody ever writes to this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadWholeFile(dir_ / "file").value, "content");
  EXPECT_EQ(ReadWholeFile(dir_ / "fifo").err.Text(), "reading file " + (dir_ / "fifo") + ": not a regular file");
  EXPECT_EQ(ReadWholeFile(dir_.Path()).err.Text(), "reading file " + dir_.Path().string() + ": Is a directory");
}

}  // namespace
}  // namespace filesystemutil
