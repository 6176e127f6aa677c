#include "datainterface/storetest.h"
#include "qenDuvoAgent/agent/lifecycle.h"
#include "tests/support/files.h"
#include "tests/support/startable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace agent {
namespace {

const std::string kLog = "/var/log/qen-duvo/qenDuvoAgent.log";

size_t Count(const std::string& text, std::string_view line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// Start-up's own initialisation after a request that the socket served first, in a child
// process: the service's state is the process's own.
[[noreturn]] void StartUpAfter(void (*request)()) {
  std::filesystem::remove(kLog);
  initializeLogger();
  request();
  initializeService(true);
  std::fprintf(stderr, "initialised %zu times\n", Count(qentest::ReadFile(kLog), "initialize service"));
  std::_Exit(0);
}

class LifecycleTest : public datainterface::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    // Each death test starts the test program again.
    QEN_REQUIRE_STARTABLE_PROGRAMS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(LifecycleTest, ARestartBeforeStartUpsInitialisationInitialisesTheServiceOnce) {
  EXPECT_EXIT(StartUpAfter(restartService), ::testing::ExitedWithCode(0), "initialised 1 times");
}

TEST_F(LifecycleTest, AStopBeforeStartUpsInitialisationHolds) {
  EXPECT_EXIT(StartUpAfter(exitApp), ::testing::ExitedWithCode(0), "initialised 0 times");
}

}  // namespace
}  // namespace agent
