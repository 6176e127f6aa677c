/*
 * Owns descriptors and moves whole contents through them. A File holds -1 when it has no
 * descriptor, and moving, releasing or closing leaves that value behind, so that no descriptor is
 * closed twice. The read and write loops start again after a signal interrupts them and stop at
 * the first other error.
 */
#include "commonUtils/sysutil/file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "commonUtils/errorutil/system.h"

namespace sysutil {

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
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

errorutil::Result<std::string> ReadAll(int fd) { return ReadAtMost(fd, SIZE_MAX); }

errorutil::Result<std::string> ReadAtMost(int fd, size_t limit) {
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {{}, errorutil::Error(errorutil::SystemErrorText(errno))};
    if (got == 0) return {std::move(content), {}};
    // Subtracting avoids overflow, as the content never exceeds the limit. With a limit of 10 and
    // 8 bytes held, a read of 2 is accepted and a read of 3 fails.
    if (static_cast<size_t>(got) > limit - content.size()) {
      return {{}, errorutil::Error("more than " + std::to_string(limit) + " bytes")};
    }
    content.append(buffer, static_cast<size_t>(got));
  }
}

errorutil::Result<int64_t> WriteAll(int fd, std::string_view data) {
  int64_t written = 0;
  while (written < static_cast<int64_t>(data.size())) {
    const ssize_t n = write(fd, data.data() + written, data.size() - static_cast<size_t>(written));
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing would loop for ever: count it as an I/O error.
    if (n <= 0) return {written, errorutil::Error(errorutil::SystemErrorText(n < 0 ? errno : EIO))};
    // If 4 of 10 bytes were taken, the next write starts at offset 4 with the remaining 6.
    written += n;
  }
  return {written, {}};
}

}  // namespace sysutil
