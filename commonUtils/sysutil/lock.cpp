/*
 * Opens the file, takes an exclusive flock on it and returns the open file as the lock; on failure
 * the file closes on return.
 */
#include "commonUtils/sysutil/lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/safe_path.h"

namespace sysutil {

const errorutil::Error ErrLocked("the lock is held by another process");

errorutil::Result<File> TryLockFile(std::string_view path, mode_t mode) {
  // No O_TRUNC here, so trying for the lock leaves the holder's content alone.
  auto [file, err] = OpenFile(path, O_RDWR | O_CREAT, mode);
  if (err) return {{}, err};
  int result = 0;
  do {
    result = flock(file.Fd(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {std::move(file), {}};
  if (errno == EWOULDBLOCK) return {{}, ErrLocked};
  return {{}, errorutil::StepError("locking the file", errno)};
}

}  // namespace sysutil
