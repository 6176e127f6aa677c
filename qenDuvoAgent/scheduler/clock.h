#pragma once
// The scheduler's view of time. Jobs are planned on the wall clock (start times are Unix
// seconds); tests substitute a clock they move by hand (fake_clock.h).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace scheduler {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;
// Time that only moves forward at the pace of real time, whatever is done to the wall clock.
using SteadyPoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::milliseconds>;

class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint Now() const = 0;
  // Tells how far the wall clock was set since an earlier reading: wall and steady time
  // drift apart only when it is.
  virtual SteadyPoint Steady() const = 0;

  // Sleeps on `cv`, whose mutex `lock` holds, until `deadline` by this clock or a notify.
  // May return early; the caller checks the time again.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         TimePoint deadline) = 0;
};

// The system's real-time clock.
class SystemClock final : public Clock {
 public:
  TimePoint Now() const override;
  SteadyPoint Steady() const override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline) override;
};

}  // namespace scheduler
