/*
 * Hands a descriptor from owner to owner by move, with -1 for none, so that one object is left to
 * close it.
 */
#pragma once
// Owns one file descriptor and closes it.

#include <unistd.h>

#include <utility>

namespace logger {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Release comes first, so moving an object onto itself closes nothing and puts the descriptor
    // back.
    Reset(other.Release());
    return *this;
  }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace logger
