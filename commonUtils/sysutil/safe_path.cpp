/*
 * Opens, makes and removes entries by stepping from folder descriptor to folder descriptor instead
 * of handing the kernel a whole path. Walk does the stepping and follows a link only when
 * TrustedLink accepts it. OpenParent splits off the last name, and the functions for files,
 * sockets and removal then act on that name inside the opened folder, without following it if it
 * is a link. Walk reports through errno, which its callers turn into step errors.
 */
#include "commonUtils/sysutil/safe_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "commonUtils/errorutil/system.h"

namespace sysutil {
namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path
// O_PATH gives a descriptor good for stepping onwards without needing read permission on the
// folder.
constexpr int kPlace = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Whether `name` in `folder` is a link that only root or this process's own account can have
// made: theirs, in a folder of theirs that nobody else may write.
bool TrustedLink(int folder, const std::string& name) {
  struct stat parent {};
  struct stat link {};
  // AT_SYMLINK_NOFOLLOW examines the link itself, not what it points to. A failing stat counts as
  // a refusal.
  return fstat(folder, &parent) == 0 && fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(link.st_mode) && TrustedOwner(link.st_uid) && TrustedOwner(parent.st_uid) &&
         (parent.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Puts the components of `path` in front of `pending`, in order.
void PushFront(std::string_view path, std::deque<std::string>& pending) {
  // Gathered in a list of its own first, since pushing each one to the front would reverse them.
  // "a//./b" gives "a" and "b"; ".." is kept as a component.
  std::deque<std::string> components;
  for (size_t begin = 0; begin <= path.size();) {
    const size_t slash = std::min(path.find('/', begin), path.size());
    if (slash > begin && path.substr(begin, slash - begin) != ".") {
      components.emplace_back(path.substr(begin, slash - begin));
    }
    begin = slash + 1;
  }
  pending.insert(pending.begin(), components.begin(), components.end());
}

// The folder that `path` names from `start` (a folder or AT_FDCWD), opened component by
// component without following any link but a trusted one. -1 and errno on failure.
int Walk(int start, std::string_view path) {
  if (path.empty()) {
    // Without this an empty path would have no components and open the starting folder itself.
    errno = ENOENT;
    return -1;
  }
  File current(openat(start, path.front() == '/' ? "/" : ".", kPlace));
  std::deque<std::string> pending;
  PushFront(path, pending);
  int links = 0;
  while (current && !pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    // With these flags a link fails to open instead of being followed. A plain file fails as well,
    // with ENOTDIR, and TrustedLink then turns it down because it is no link.
    File next(openat(current.Fd(), name.c_str(), kPlace | O_NOFOLLOW));
    if (next) {
      current = std::move(next);
      continue;
    }
    // Kept because the stat calls in TrustedLink may overwrite errno.
    const int error = errno;
    if ((error != ELOOP && error != ENOTDIR) || !TrustedLink(current.Fd(), name)) {
      errno = error;
      return -1;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlinkat(current.Fd(), name.c_str(), target.data(), target.size());
    // readlinkat cuts a long target short without an error, so a length that fills the buffer
    // counts as too long. The count stops links that lead in a circle: the 41st fails.
    if (++links > kMaxLinks || length <= 0 || static_cast<size_t>(length) >= target.size()) {
      errno = ELOOP;
      return -1;
    }
    target.resize(static_cast<size_t>(length));
    // The target's parts come before what is left of the path: for "a/c" with "a" linking to
    // "b/d", the rest becomes b, d, c. A relative target goes on from the folder holding the link,
    // an absolute one from the root.
    PushFront(target, pending);
    if (target.front() == '/') current.Reset(open("/", kPlace));
  }
  if (!current) return -1;
  // Opened again for reading because an O_PATH descriptor cannot be used to list the folder. The
  // caller owns the result.
  return openat(current.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

errorutil::Result<File> OpenFolder(std::string_view path) {
  File folder(Walk(AT_FDCWD, path));
  if (!folder) return {{}, errorutil::StepError("opening the folder", errno)};
  return {std::move(folder), {}};
}

// Splits "/a/b/" into "/a" and "b", "/b" into "/" and "b", and "b" into "." and "b". An empty path
// or "/" has no last name and fails with EINVAL.
errorutil::Result<PathEntry> OpenParent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty()) return {{}, errorutil::StepError("opening the folder", EINVAL)};
  auto [opened, err] = OpenFolder(folder);
  if (err) return {{}, err};
  return {{std::move(opened), std::move(name)}, {}};
}

errorutil::Result<File> OpenFileAt(const File& folder, const std::string& name, int flags, mode_t mode) {
  const std::string_view step = (flags & O_CREAT) != 0 ? "creating the file" : "opening the file";
  // O_TRUNC is held back until the file is known to be a regular one. O_NONBLOCK keeps the open
  // from hanging on a FIFO that has no other end.
  File file(openat(folder.Fd(), name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!file) return {{}, errorutil::StepError(step, errno)};
  struct stat status {};
  if (fstat(file.Fd(), &status) != 0) return {{}, errorutil::StepError(step, errno)};
  if (!S_ISREG(status.st_mode)) return {{}, errorutil::Errorf(step, "{} is not a regular file", name)};
  // A caller that did not ask for non-blocking mode gets it switched off again.
  if ((flags & O_NONBLOCK) == 0 && fcntl(file.Fd(), F_SETFL, fcntl(file.Fd(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return {{}, errorutil::StepError(step, errno)};
  }
  if ((flags & O_TRUNC) != 0 && ftruncate(file.Fd(), 0) != 0) return {{}, errorutil::StepError(step, errno)};
  return {std::move(file), {}};
}

errorutil::Result<File> OpenFile(std::string_view path, int flags, mode_t mode) {
  auto [entry, err] = OpenParent(path);
  if (err) return {{}, err};
  return OpenFileAt(entry.folder, entry.name, flags, mode);
}

bool IsEntryName(std::string_view name) {
  // The length 2 is given because the null character would otherwise end the set after the slash.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

errorutil::Error RemoveEntry(const std::string& path) {
  auto [entry, err] = OpenParent(path);
  if (err) return err;
  // An entry that is already gone counts as removed. With flags 0 a folder is not removed, and a
  // link is removed itself, not its target.
  if (unlinkat(entry.folder.Fd(), entry.name.c_str(), 0) != 0 && errno != ENOENT) {
    return errorutil::StepError("removing " + path, errno);
  }
  return {};
}

errorutil::Result<File> OpenSocketEntry(std::string_view path) {
  auto [entry, err] = OpenParent(path);
  if (err) return {{}, err};
  // A socket entry cannot be opened for reading or writing; O_PATH only gets hold of it so that
  // its type can be checked.
  File socket(openat(entry.folder.Fd(), entry.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!socket || fstat(socket.Fd(), &status) != 0) return {{}, errorutil::StepError("opening the socket", errno)};
  if (!S_ISSOCK(status.st_mode)) return {{}, errorutil::Errorf("opening the socket", "{} is not a socket", entry.name)};
  return {std::move(socket), {}};
}

// The path is good only while `file` stays open, and only within this process, because of "self".
std::string DescriptorPath(const File& file) { return "/proc/self/fd/" + std::to_string(file.Fd()); }

errorutil::Result<MadeFolder> MakeFolderAt(const File& folder, const std::string& name, mode_t mode) {
  const bool made = mkdirat(folder.Fd(), name.c_str(), mode) == 0;
  // EEXIST is no failure yet: the entry may be a folder, which the open below finds out.
  if (!made && errno != EEXIST) return {{}, errorutil::StepError("making the folder", errno)};
  // A folder made here is opened as it stands; one already there only through a trusted link.
  File opened(made ? openat(folder.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                   : Walk(folder.Fd(), name));
  if (!opened) return {{}, errorutil::StepError("opening the folder", errno)};
  return {{std::move(opened), made}, {}};
}

errorutil::Result<File> MakeFolders(std::string_view path, mode_t mode) {
  // If this open fails, the loop stops at its first turn and the error is returned. An empty path
  // yields the current folder.
  auto [current, err] = OpenFolder(!path.empty() && path.front() == '/' ? "/" : ".");
  std::deque<std::string> components;
  PushFront(path, components);
  for (const std::string& name : components) {
    if (err) break;
    auto [made, makeErr] = MakeFolderAt(current, name, mode);
    // Each new folder becomes the base for the next name, and the one before it closes. After a
    // failure this is an empty File, so `err` must be checked before the next turn uses it.
    current = std::move(made.folder);
    err = makeErr;
  }
  if (err) return {{}, err};
  return {std::move(current), {}};
}

errorutil::Result<std::string> ReadRegularFile(std::string_view path) {
  auto [file, err] = OpenFile(path, O_RDONLY);
  if (err) return {{}, err};
  auto read = ReadAll(file.Fd());
  if (read.err) read.err = errorutil::Wrap("reading the file", read.err);
  return read;
}

}  // namespace sysutil
