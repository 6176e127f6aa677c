#pragma once
// The one way to files and folders below a folder that another account may write: root goes
// there only through these functions.
//
// A path is opened one component at a time, each relative to the folder before it and without
// following a symbolic link, so a link planted anywhere on the way is never followed. A link is
// trusted only where nobody but root or this process's own account can have made it: a link of
// theirs in a folder that one of them owns and nobody else may write (an administrator's link
// from /var/log to another disk, say). The last component of a file is never followed, even
// then; files open without blocking on a FIFO or device, and only regular files are kept.
// Every descriptor is close-on-exec.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/sysutil/file.h"

namespace sysutil {

// Whether `name` names one entry of a folder: not empty, not "." or "..", without "/" or NUL.
// Outside names (a uuid the server sent) become file names only when this holds.
bool IsEntryName(std::string_view name);

// The folder at `path`, open for reading; a relative path starts at the working folder.
// Failures are step failures "opening the folder: <reason>".
errorutil::Result<File> OpenFolder(std::string_view path);

// A path's folder, opened as OpenFolder does, and its last component ("/a/b/" is "/a" and "b").
struct PathEntry {
  File folder;
  std::string name;
};
errorutil::Result<PathEntry> OpenParent(std::string_view path);

// `name` in `folder` with the open(2) `flags` and, for a file made here, `mode`. Never through a
// link, never blocking on a FIFO: anything but a regular file is refused ("<name> is not a
// regular file") and O_TRUNC applies only once the file is known to be regular. Failures are
// step failures "creating the file" (with O_CREAT) or "opening the file".
errorutil::Result<File> OpenFileAt(const File& folder, const std::string& name, int flags, mode_t mode = 0);

// OpenParent, then OpenFileAt.
errorutil::Result<File> OpenFile(std::string_view path, int flags, mode_t mode = 0);

// The folder `name` in `folder`, made with `mode` (reduced by the umask) when absent, open for
// reading and never through a link; `made` tells whether it was made here.
struct MadeFolder {
  File folder;
  bool made = false;
};
errorutil::Result<MadeFolder> MakeFolderAt(const File& folder, const std::string& name, mode_t mode);

// The folder at `path`, made first where missing, with every missing ancestor, with `mode`
// (reduced by the umask), each step as MakeFolderAt does.
errorutil::Result<File> MakeFolders(std::string_view path, mode_t mode);

// Removes the entry at `path`, whatever it is, reached as OpenParent does and never followed;
// a missing entry is no error. Failures: OpenParent's, or a step failure "removing <path>".
errorutil::Error RemoveEntry(const std::string& path);

// The socket at `path`, reached as OpenParent does, held by an O_PATH descriptor: connect to
// it through DescriptorPath, so the path is never walked again. A link in the last component
// is never followed, and anything but a socket is refused ("<name> is not a socket").
// Failures are OpenParent's, or step failures "opening the socket".
errorutil::Result<File> OpenSocketEntry(std::string_view path);

// "/proc/self/fd/<fd>": the file that the descriptor holds, as a path.
std::string DescriptorPath(const File& file);

// The content of the regular file at `path` (see OpenFile).
errorutil::Result<std::string> ReadRegularFile(std::string_view path);

}  // namespace sysutil
