#pragma once
// An open file descriptor with one owner: closed when the owner goes away, or explicitly with
// Close() when the caller wants to know whether closing failed.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "commonUtils/errorutil/error.h"

namespace sysutil {

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // False for "no file".
  explicit operator bool() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // Closes the file held, if any, and takes `fd` in its place.
  void Reset(int fd = -1) { *this = File(fd); }

  // Hands the descriptor to the caller, who then closes it.
  int Release() { return std::exchange(fd_, -1); }

  // Closes now; a failure is a step failure "closing the file". Closing no file succeeds.
  errorutil::Error Close();

 private:
  int fd_ = -1;
};

// Everything up to the end of the descriptor's file; on failure the error is the system's text.
errorutil::Result<std::string> ReadAll(int fd);

// As ReadAll, for content from outside: past `limit` bytes the read stops with the error
// "more than <limit> bytes".
errorutil::Result<std::string> ReadAtMost(int fd, size_t limit);

// Writes all of `data`, retrying short writes; on failure the error is the system's text and
// the value the number of bytes written before it.
errorutil::Result<int64_t> WriteAll(int fd, std::string_view data);

}  // namespace sysutil
