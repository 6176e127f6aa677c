#pragma once
// Watching a child for its end without reaping it: until the caller reaps it, the child's id,
// and with it the id of the process group it leads, cannot go to another process.

#include <sys/types.h>

#include <chrono>

#include "commonUtils/sysutil/file.h"

namespace processutil {

class ChildWatch {
 public:
  explicit ChildWatch(pid_t pid);

  pid_t Pid() const { return pid_; }
  // Readable once the child has ended; -1 on kernels without process descriptors, where
  // callers look again with Exited() now and then.
  int PollFd() const { return pidfd_.Fd(); }
  // The child has ended, or is no longer this process's to wait for.
  bool Exited() const;
  // Waits up to `limit` for the child to end; true when it has.
  bool WaitWithin(std::chrono::milliseconds limit) const;

 private:
  pid_t pid_;
  sysutil::File pidfd_;
};

// How long to wait between looks when there is no process descriptor to wait on.
inline constexpr std::chrono::milliseconds kExitCheckInterval{50};

}  // namespace processutil
