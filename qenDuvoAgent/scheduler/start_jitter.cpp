/*
 * Draws a delay below a capped bound and adds it to the stored start or, without one, to the
 * current time.
 */
#include "qenDuvoAgent/scheduler/start_jitter.h"

#include <limits>
#include <memory>
#include <mutex>
#include <random>

namespace scheduler {

RandomBelow SystemRandom() {
  struct Source {
    std::mutex mu;
    std::mt19937 engine{std::random_device{}()};
  };
  // Shared, because a std::function must be copyable and a mutex is not; copies of the function
  // therefore draw from one engine under one lock.
  auto source = std::make_shared<Source>();
  return [source](int bound) {
    std::lock_guard lock(source->mu);
    return std::uniform_int_distribution<int>(0, bound - 1)(source->engine);
  };
}

void randomiseStartTime(ScheduleEntry& entry, int64_t now, const RandomBelow& random) {
  if (entry.RandomiseStartSec > kMaxStartDelaySec) entry.RandomiseStartSec = kMaxStartDelaySec;
  const int delay = entry.RandomiseStartSec > 0 ? random(entry.RandomiseStartSec) : 0;
  const int64_t from = entry.NextRunTime == 0 ? now : entry.NextRunTime;
  constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
  // Compares before adding, since signed overflow is undefined.
  entry.NextRunTime = from > kLatest - delay ? kLatest : from + delay;
}

}  // namespace scheduler
