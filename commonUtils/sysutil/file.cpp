#include "commonUtils/sysutil/file.h"

#include <unistd.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"

namespace sysutil {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) close(fd_);
}

errorutil::Error File::Close() {
  if (fd_ < 0) return {};
  // The descriptor is gone after close() whatever it reports, so it is never retried.
  if (close(std::exchange(fd_, -1)) != 0) return errorutil::StepError("closing the file", errno);
  return {};
}

}  // namespace sysutil
