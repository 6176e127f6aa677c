/*
 * Checks that a throwing job does not end the background thread, by polling a counter the job
 * raises.
 */
#include "logger/background_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace logger {
namespace {

bool WaitFor(const std::atomic<int>& runs, int wanted) {
  // Gives up after 500 sleeps of 10 ms, about five seconds.
  for (int i = 0; i < 500 && runs.load() < wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return runs.load() >= wanted;
}

TEST(BackgroundTask, AJobThatThrowsLeavesTheTaskServing) {
  std::atomic<int> runs{0};
  BackgroundTask task([&] {
    if (++runs == 1) throw std::runtime_error("backup vanished");
  });
  task.Request();
  ASSERT_TRUE(WaitFor(runs, 1));
  task.Request();
  EXPECT_TRUE(WaitFor(runs, 2));
}

}  // namespace
}  // namespace logger
