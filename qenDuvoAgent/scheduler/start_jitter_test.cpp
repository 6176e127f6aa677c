/*
 * Checks the jitter arithmetic with a stub source that returns its highest or lowest draw, and the
 * real source by drawing from it many times.
 */
#include "qenDuvoAgent/scheduler/start_jitter.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace scheduler {
namespace {

constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();

TEST(RandomiseStartTime, DelaysWithinTheCappedBound) {
  struct Case {
    int randomiseStartSec;
    int64_t nextRunTime;
    bool pickHighest;  // the source's highest draw, else its lowest
    int wantBound;     // bound handed to the source; 0: not asked
    int wantRandomiseStartSec;
    int64_t wantNextRunTime;
  };
  // In the last case the draw is 9 but only 3 seconds are left below the largest value, so the
  // result stops there. A bound of 1 leaves 0 as the sole draw.
  const Case cases[] = {
      {30, 0, true, 30, 30, kNow + 29},
      {30, 0, false, 30, 30, kNow},
      {120, 0, true, 60, 60, kNow + 59},
      {60, 0, true, 60, 60, kNow + 59},
      {15, kNow + 300, true, 15, 15, kNow + 314},
      {1, 0, true, 1, 1, kNow},
      {-5, 0, true, 0, -5, kNow},            // no delay rather than an empty range
      {10, kLatest - 3, true, 10, 10, kLatest},  // saturates instead of overflowing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.randomiseStartSec << " " << c.nextRunTime);
    ScheduleEntry entry{.NextRunTime = c.nextRunTime, .RandomiseStartSec = c.randomiseStartSec};
    // Stays 0 when the source is not called, as with the bound of -5.
    int askedBound = 0;
    randomiseStartTime(entry, kNow, [&](int bound) {
      askedBound = bound;
      return c.pickHighest ? bound - 1 : 0;
    });
    EXPECT_EQ(askedBound, c.wantBound);
    EXPECT_EQ(entry.RandomiseStartSec, c.wantRandomiseStartSec);
    EXPECT_EQ(entry.NextRunTime, c.wantNextRunTime);
  }
}

TEST(SystemRandom, DrawsEveryValueBelowTheBoundAndNothingElse) {
  const RandomBelow random = SystemRandom();
  for (int bound : {1, 15, 60}) {
    std::set<int> seen;
    // With 3000 draws, missing one of even 60 values is practically impossible.
    for (int i = 0; i < 3000; ++i) seen.insert(random(bound));
    // As many distinct integers as the bound, the smallest 0 and the largest bound - 1, leave no
    // gap and no stray value.
    EXPECT_EQ(seen.size(), static_cast<size_t>(bound));
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), bound - 1);
  }
}

}  // namespace
}  // namespace scheduler
