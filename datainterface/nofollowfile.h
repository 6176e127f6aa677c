#pragma once
// Reading and replacing a small file in a folder that a less privileged account may control:
// symbolic links are never followed, and a replacement appears whole or not at all.

#include <sys/types.h>

#include <string>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

// The content of a regular file; a link, a device or a pipe at `path` is refused.
errorutil::Result<std::string> ReadFileNoFollow(const std::string& path);

// Writes `content` into a new temporary file in `folder`, sets `mode` and gives it to the
// service account through the descriptor (a failed owner change is only logged), then
// renames it over `folder`/`name`. The folder itself is opened without following a link.
errorutil::Error ReplaceFileNoFollow(const std::string& folder, const std::string& name,
                                     const std::string& content, mode_t mode);

}  // namespace datainterface
