#include "commonUtils/filesystemutil/read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/file.h"

namespace filesystemutil {

errorutil::Result<std::string> ReadWholeFile(const std::string& path) {
  const sysutil::File file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {{}, errorutil::StepError("reading file " + path, errno)};
  auto read = sysutil::ReadAll(file.Fd());
  if (read.err) read.err = errorutil::Wrap("reading file " + path, read.err);
  return read;
}

}  // namespace filesystemutil
