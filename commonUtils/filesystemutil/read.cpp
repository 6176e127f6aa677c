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
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(file.Fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {{}, errorutil::StepError("reading file " + path, errno)};
    if (got == 0) return {std::move(content), {}};
    content.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace filesystemutil
