#pragma once
// A clock for tests that only moves when told. Advance() lets time pass; SetBack() and
// SetForward() step the wall clock alone, as an administrator or a time service would. Each
// wakes the thread sleeping on the clock and returns once that thread has looked at the new
// time and gone back to sleep, so everything due by then has been started when it returns.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

#include "qenDuvoAgent/scheduler/clock.h"

namespace scheduler {

class FakeClock final : public Clock {
 public:
  // 2027-01-15 08:00:00 UTC: any fixed moment serves.
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1'800'000'000)))
      : now_(start) {}

  TimePoint Now() const override {
    std::lock_guard guard(mu_);
    return now_;
  }

  SteadyPoint Steady() const override {
    std::lock_guard guard(mu_);
    return steady_;
  }

  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline) override {
    std::list<Sleeper>::iterator self;
    {
      std::lock_guard guard(mu_);
      if (now_ >= deadline) return;
      self = sleepers_.insert(sleepers_.end(), Sleeper{lock.mutex(), &cv});
      sleptAt_ = epoch_;
      slept_.notify_all();
    }
    cv.wait(lock);
    std::lock_guard guard(mu_);
    sleepers_.erase(self);
  }

  // Moves the time forward by `step`; false when no thread went back to sleep within `settle`
  // (nothing sleeps on this clock).
  bool Advance(std::chrono::milliseconds step,
               std::chrono::seconds settle = std::chrono::seconds(10)) {
    return Move(step, step, settle);
  }
  bool SetBack(std::chrono::milliseconds step) { return Move(-step, {}, std::chrono::seconds(10)); }
  bool SetForward(std::chrono::milliseconds step) { return Move(step, {}, std::chrono::seconds(10)); }

 private:
  struct Sleeper {
    std::mutex* mutex;
    std::condition_variable* cv;
  };

  bool Move(std::chrono::milliseconds wallStep, std::chrono::milliseconds steadyStep,
            std::chrono::seconds settle) {
    std::list<Sleeper> toWake;
    uint64_t epoch = 0;
    {
      std::lock_guard guard(mu_);
      now_ += wallStep;
      steady_ += steadyStep;
      epoch = ++epoch_;
      toWake = sleepers_;
    }
    // A sleeper holds its mutex from the moment it registers until it sleeps, so taking that
    // mutex here means the notify cannot slip in before the sleep.
    for (const Sleeper& sleeper : toWake) {
      std::lock_guard guard(*sleeper.mutex);
      sleeper.cv->notify_all();
    }
    std::unique_lock guard(mu_);
    return slept_.wait_for(guard, settle, [&] { return sleptAt_ >= epoch; });
  }

  mutable std::mutex mu_;
  std::condition_variable slept_;
  TimePoint now_;
  SteadyPoint steady_{};
  uint64_t epoch_ = 0;    // counts the steps taken by Advance
  uint64_t sleptAt_ = 0;  // epoch at the latest sleep
  std::list<Sleeper> sleepers_;
};

}  // namespace scheduler
