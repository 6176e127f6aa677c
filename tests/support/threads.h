#pragma once
// Watching this process's thread count, for tests and benchmarks that bound it.

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace qentest {

// This process's threads as /proc tells them; 0 when that cannot be read.
inline int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

// Samples the thread count every millisecond while it lives, its own thread not counted.
class PeakThreads {
 public:
  PeakThreads()
      : watcher_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const int now = ThreadCount() - 1;
            for (int seen = peak_; now > seen && !peak_.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}

  int Peak() const { return peak_; }

 private:
  std::atomic<int> peak_ = ThreadCount();
  std::jthread watcher_;
};

}  // namespace qentest
