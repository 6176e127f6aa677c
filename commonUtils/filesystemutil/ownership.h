#pragma once
// Giving a file to its owner through an open descriptor, for files this package creates.

#include "commonUtils/filesystemutil/filesystemutil.h"

namespace filesystemutil {

// As SetOwnership, through the descriptor; `path` only names the file in the log.
void SetOwnershipOf(int fd, const std::string& path, FileOwner* owner);

}  // namespace filesystemutil
