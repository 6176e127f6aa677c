#pragma once
// Random start delay of a job, so that many devices do not all call the server at once.

#include <cstdint>
#include <functional>

#include "qenDuvoAgent/scheduler/schedule_entry.h"

namespace scheduler {

// A uniformly random whole number r with 0 <= r < bound (bound > 0).
using RandomBelow = std::function<int(int bound)>;

// A thread-safe source seeded from the system's entropy.
RandomBelow SystemRandom();

// Longest start delay, in seconds, whatever the entry asks for.
constexpr int kMaxStartDelaySec = 60;

// Caps entry.RandomiseStartSec at kMaxStartDelaySec and moves entry.NextRunTime (or `now`
// when it is 0) by a random delay below that bound. A bound that is not above 0 adds no delay.
void randomiseStartTime(ScheduleEntry& entry, int64_t now, const RandomBelow& random);

}  // namespace scheduler
