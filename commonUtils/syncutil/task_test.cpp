#include "commonUtils/syncutil/task.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace syncutil {
namespace {

std::mutex gMutex;
std::vector<std::string> gReports;

void Record(std::string_view task, std::string_view what) noexcept {
  std::lock_guard lock(gMutex);
  gReports.push_back(std::string(task) + ": " + std::string(what));
}

class Task : public ::testing::Test {
 protected:
  void SetUp() override {
    gReports.clear();
    SetFailureReporter(Record);
  }
  void TearDown() override { SetFailureReporter(nullptr); }
};

TEST_F(Task, AThrowingThreadIsReportedAndTheProcessGoesOn) {
  auto task = Spawn("copy output", [] { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(task.err) << task.err.Text();
  task.value.join();
  auto nonStandard = Spawn("clean up", [] { throw 42; });
  ASSERT_FALSE(nonStandard.err);
  nonStandard.value.join();
  EXPECT_EQ(gReports, (std::vector<std::string>{"copy output: disk gone", "clean up: unknown exception"}));
}

TEST_F(Task, ABodyThatTakesAStopTokenIsAskedToStop) {
  bool stopped = false;
  {
    auto task = Spawn("wait", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      stopped = true;
    });
    ASSERT_FALSE(task.err);
  }  // the jthread asks for a stop and joins here
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(gReports.empty());
}

TEST_F(Task, RunTaskCatchesOnTheCallersThread) {
  RunTask("inline", [] { throw std::bad_alloc(); });
  EXPECT_EQ(gReports, std::vector<std::string>{"inline: out of memory"});
}

}  // namespace
}  // namespace syncutil
