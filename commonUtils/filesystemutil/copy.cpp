/*
 * Copies a folder tree by walking open descriptors instead of path strings. CopyDir opens the
 * source and makes the destination, CopyTree goes through one folder level and calls itself for
 * subfolders, and copyFile opens both ends of a regular file and hands them to CopyContent.
 * Entries are looked up by name relative to their open parent folder, so renaming a folder higher
 * up does not redirect the walk.
 */
#include "commonUtils/filesystemutil/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/listing.h"
#include "commonUtils/sysutil/safe_path.h"
#include "logger/logger.h"

namespace filesystemutil {
namespace {

using sysutil::File;

// The mode without the file type; includes the set-user-ID, set-group-ID and sticky bits.
constexpr mode_t kPermissionBits = 07777;

// The 0666 mode is provisional: CopyContent sets the source's bits once the data is written.
errorutil::Error copyFile(const File& fromFolder, const File& toFolder, const std::string& name) {
  auto [from, err] = sysutil::OpenFileAt(fromFolder, name, O_RDONLY);
  if (err) return errorutil::Wrap("copyFile", err);
  auto [to, createErr] = sysutil::OpenFileAt(toFolder, name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (createErr) return errorutil::Wrap("copyFile", createErr);
  return errorutil::Wrap("copyFile", CopyContent(from, std::move(to)));
}

// The path serves only the log line; file access goes through the two descriptors.
errorutil::Error CopyTree(const File& from, const File& to, const std::string& path) {
  const Directory dir = OpenDirectoryAt(from.Fd(), ".");
  std::vector<std::string> names;
  const int listErr = dir ? ReadNames(dir.get(), names) : errno;
  if (listErr != 0) return errorutil::Wrap("CopyDir", errorutil::StepError("listing the directory", listErr));
  // Sorting makes the order repeatable, and with it which entry's error is the last.
  std::sort(names.begin(), names.end());

  errorutil::Error result;
  for (const std::string& name : names) {
    const std::string entryPath = errorutil::JoinPath({path, name});
    struct stat status {};
    errorutil::Error err;
    // Reports a link as a link, so it matches neither type test below and is skipped.
    if (fstatat(from.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      err = errorutil::StepError("reading the file information", errno);
    } else if (S_ISDIR(status.st_mode)) {
      // The entry may have changed since fstatat: O_NOFOLLOW and O_DIRECTORY make the open fail if
      // it is now a link or a file.
      const File sub(openat(from.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      auto [made, makeErr] = sysutil::MakeFolderAt(to, name, status.st_mode & kPermissionBits);
      if (!sub) err = errorutil::StepError("opening the folder", errno);
      else if (makeErr) err = makeErr;
      else err = CopyTree(sub, made.folder, entryPath);
    } else if (S_ISREG(status.st_mode)) {
      err = copyFile(from, to, name);
    } else {
      logger::W("CopyDir: skipped {}: not a folder or a regular file", entryPath);
    }
    // A later failure replaces an earlier one, and a later success leaves it standing. Each folder
    // level adds its own "CopyDir: " prefix.
    if (err) result = errorutil::Wrap("CopyDir", err);
  }
  return result;
}

}  // namespace

// Takes the target by value, so its ownership passes to this function on every path, including the
// early returns.
errorutil::Error CopyContent(const sysutil::File& from, sysutil::File to) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(from.Fd(), buffer, sizeof buffer);
    // A read interrupted by a signal before it got data is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorutil::StepError("copying the data", errno);
    if (n == 0) break;
    if (auto written = sysutil::WriteAll(to.Fd(), {buffer, static_cast<size_t>(n)}); written.err) {
      return errorutil::Errorf("copying the data", "{}", written.err);
    }
  }
  struct stat status {};
  if (fstat(from.Fd(), &status) != 0) return errorutil::StepError("reading the file information", errno);
  // Done after the writes, since on Linux writing to a file can clear its set-user-ID and
  // set-group-ID bits.
  if (fchmod(to.Fd(), status.st_mode & kPermissionBits) != 0) return errorutil::StepError("changing the mode", errno);
  // Close is part of the result because some file systems report a failed write only then.
  return to.Close();
}

errorutil::Error CopyDir(const std::string& source, const std::string& destination) {
  if (source.empty() || destination.empty()) return errorutil::ErrEmptyArguments;
  auto [from, err] = sysutil::OpenFolder(source);
  if (err) return errorutil::Wrap("CopyDir", err);
  struct stat status {};
  // The mode comes from the opened folder itself, not from a second lookup of the path.
  if (fstat(from.Fd(), &status) != 0) {
    return errorutil::Wrap("CopyDir", errorutil::StepError("reading the file information", errno));
  }
  auto [to, makeErr] = sysutil::MakeFolders(destination, status.st_mode & kPermissionBits);
  if (makeErr) return errorutil::Wrap("CopyDir", makeErr);
  return CopyTree(from, to, source);
}

}  // namespace filesystemutil
