#pragma once
// For tests of code that waits for the network: while one lives, the pauses between probes
// are noted instead of slept, so a host that never answers fails at once.

#include <chrono>
#include <mutex>
#include <vector>

#include "commonUtils/httputil/reachability.h"

namespace httputil {

class NotedProbePauses {
 public:
  NotedProbePauses() { SetProbePause(&Note); }
  ~NotedProbePauses() {
    SetProbePause(nullptr);
    std::lock_guard lock(mutex_);
    noted_.clear();
  }
  NotedProbePauses(const NotedProbePauses&) = delete;
  NotedProbePauses& operator=(const NotedProbePauses&) = delete;

  std::vector<std::chrono::seconds> Pauses() const {
    std::lock_guard lock(mutex_);
    return noted_;
  }

 private:
  static void Note(std::chrono::seconds pause) {
    std::lock_guard lock(mutex_);
    noted_.push_back(pause);
  }

  static inline std::mutex mutex_;
  static inline std::vector<std::chrono::seconds> noted_;
};

}  // namespace httputil
