#pragma once
// Replacing a small file in a folder that a less privileged account may control, through the
// root-safe helpers: a replacement appears whole or not at all.

#include <sys/types.h>

#include <string>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

// Writes `content` into a new temporary file in `folder`, sets `mode` and gives it to the
// service account through the descriptor (a failed owner change is only logged), then
// renames it over `folder`/`name`. The folder is opened as sysutil::OpenFolder does.
errorutil::Error ReplaceFileNoFollow(const std::string& folder, const std::string& name,
                                     const std::string& content, mode_t mode);

}  // namespace datainterface
