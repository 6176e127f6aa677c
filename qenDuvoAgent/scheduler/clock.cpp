#include "qenDuvoAgent/scheduler/clock.h"

#include <algorithm>

namespace scheduler {

namespace {
// One sleep never outlasts this, so a deadline far away never overflows the wait's own
// arithmetic; waking once an hour to look again costs nothing.
constexpr std::chrono::hours kLongestSleep{1};
}  // namespace

TimePoint SystemClock::Now() const {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

SteadyPoint SystemClock::Steady() const {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::now());
}

// The sleep runs on the steady clock: a sleep until a wall-clock moment would last as much
// longer as the wall clock is set back meanwhile.
void SystemClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline) {
  const TimePoint now = Now();
  if (deadline <= now) return;
  cv.wait_for(lock, std::min<std::chrono::milliseconds>(deadline - now, kLongestSleep));
}

}  // namespace scheduler
