#pragma once
// A lock that one holder at a time keeps on a file. It lasts as long as the holder's
// descriptor, so it ends with the holder's process however that ends: nothing stale is left
// to clear.

#include <sys/types.h>

#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/sysutil/file.h"

namespace sysutil {

// The lock is kept by another holder.
extern const errorutil::Error ErrLocked;

// Takes the lock on the file at `path` without waiting, making the file with `mode` when it is
// missing; the file is reached as OpenFile does. The lock is held until the returned file is
// closed. Failures: ErrLocked, OpenFile's, or a step failure "locking the file".
errorutil::Result<File> TryLockFile(std::string_view path, mode_t mode);

}  // namespace sysutil
