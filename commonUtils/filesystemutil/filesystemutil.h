#pragma once
// Creating, writing, hashing, listing and emptying files and folders, with the service
// account as owner of whatever is created. Paths are absolute.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/sysutil/file.h"

namespace filesystemutil {

using sysutil::File;

// Owner given to a path. A non-empty userName wins: both ids are looked up from it and
// written back here before use.
struct FileOwner {
  int32_t uid = 0;
  int32_t gid = 0;
  std::string userName;
};

// False for the empty path and for a path that is absent; any other failure to read the
// path's status (a refused parent, say) counts as existing.
bool Exists(const std::string& path);

// Creates the file (or truncates it with `overwrite`) with exactly `mode`, open for reading
// and writing at its start, owned by `owner` (null: the service account). Missing parents are
// made with 0700 when `createParents` is set. An existing file without `overwrite` is left as
// it is: no file and no error. A symbolic link is never followed at the last component.
errorutil::Result<File> CreateFile(const std::string& path, bool overwrite, bool createParents,
                                   mode_t mode, FileOwner* owner = nullptr);

// Makes the folder with `mode` (reduced by the umask) and every missing ancestor with the same
// mode and owner; an existing path succeeds untouched. Without `createParents` nothing is made
// and the call fails.
errorutil::Error CreateDirectory(const std::string& path, bool createParents, mode_t mode,
                                 FileOwner* owner = nullptr);

// Replaces the file's content with `data`: mode 0600, the service account as owner, missing
// parents made with 0700. Returns the number of bytes written; empty data fails (the file is
// then empty).
errorutil::Result<int64_t> WriteFile(const std::string& path, std::string_view data);

// Removes everything inside the folder and keeps the folder; a missing folder succeeds.
// Symbolic links inside are removed, never followed.
errorutil::Error RemoveAll(const std::string& directory);

// Removes the folder (or whatever the entry is) with everything inside it; a missing entry
// succeeds. Nothing on the way or inside is followed, so a link planted anywhere below is
// removed itself, never its target.
errorutil::Error RemoveFolder(const std::string& path);

// Gives the path (a link itself, not its target) to `owner`, null meaning the service
// account; failures are logged only.
void SetOwnership(const std::string& path, FileOwner* owner = nullptr);

// "<directory>/<name>" of every entry whose name matches the shell-style pattern ("*", "?",
// "[...]", "\" escapes; a leading dot is matched like any other character), sorted by name.
errorutil::Result<std::vector<std::string>> GetFileList(const std::string& directory,
                                                        const std::string& pattern);

// SHA-256 of the file's content as 64 upper-case hexadecimal characters.
errorutil::Result<std::string> FileHash(const std::string& path);

}  // namespace filesystemutil
