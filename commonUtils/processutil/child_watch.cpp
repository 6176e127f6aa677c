#include "commonUtils/processutil/child_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace processutil {
namespace {

// Close-on-exec by itself; -1 where the kernel has no process descriptors.
int OpenProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

ChildWatch::ChildWatch(pid_t pid) : pid_(pid), pidfd_(OpenProcessDescriptor(pid)) {}

bool ChildWatch::Exited() const {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid != 0;
}

bool ChildWatch::WaitWithin(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (Exited()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pidfd_) {
      pollfd exit{pidfd_.Fd(), POLLIN, 0};
      (void)poll(&exit, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    } else {
      std::this_thread::sleep_for(std::min(left, kExitCheckInterval));
    }
  }
}

}  // namespace processutil
