#include "commonUtils/filesystemutil/read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/file.h"

namespace filesystemutil {

errorutil::Result<std::string> ReadWholeFile(const std::string& path) {
  const std::string step = "reading file " + path;
  // Without blocking on the open: a FIFO planted where a file is expected must not hold the
  // reader (root, say) for ever; it is refused, like every special file.
  const sysutil::File file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return {{}, errorutil::StepError(step, errno)};
  struct stat status {};
  if (fstat(file.Fd(), &status) != 0) return {{}, errorutil::StepError(step, errno)};
  if (S_ISDIR(status.st_mode)) return {{}, errorutil::StepError(step, EISDIR)};
  if (!S_ISREG(status.st_mode)) return {{}, errorutil::Errorf(step, "not a regular file")};
  auto read = sysutil::ReadAll(file.Fd());
  if (read.err) read.err = errorutil::Wrap(step, read.err);
  return read;
}

}  // namespace filesystemutil
