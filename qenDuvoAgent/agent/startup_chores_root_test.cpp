#include "qenDuvoAgent/agent/startup_chores.h"

#include "datainterface/storetest.h"
#include "datainterface/testsupport.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

Uptime Fixed(int64_t seconds) {
  return [seconds] { return seconds; };
}

// /proc/uptime replaced by fixtures in the sandbox's private mount namespace.
TEST(UptimeRoot, WholeSecondsBeforeThePointAndZeroForWhatIsNoUptime) {
  QEN_REQUIRE_SANDBOX();
  const struct {
    const char* text;
    int64_t seconds;
  } cases[] = {
      {"119.99 4711.20\n", 119},
      {"120.00 4711.20\n", 120},
      {"86400.5 1.0\n", 86400},
      {"119 4711\n", 0},  // no point: not what the kernel writes
      {"up 5.00\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    datainterface::testing::ProcFile uptime("/proc/uptime", c.text);
    EXPECT_EQ(getLastRebootSec(), c.seconds) << c.text;
  }
}

class StartupChoresTest : public datainterface::testing::StoreTest {};

TEST_F(StartupChoresTest, AWipeCutShortByARebootResumesOnlyWithin120SecondsOfBoot) {
  const struct {
    const char* status;  // nullptr: no wipe recorded
    int64_t uptime;
    bool resumed;
  } cases[] = {
      {"1", 0, true},      {"1", 119, true},     {"2", 119, true},     {"2", 120, false},
      {"1", 120, false},   {"2", 86400, false},  {"0", 119, false},    {"3", 119, false},
      {nullptr, 119, false}, {"not a number", 119, false},
  };
  for (const auto& c : cases) {
    if (c.status != nullptr) {
      Data("DeviceWipeStatus", c.status);
    } else {
      ASSERT_FALSE(Handle(databaseutil::DBTable::GenericData)->Delete("DeviceWipeStatus"));
    }
    EXPECT_EQ(isDeviceWipeInProgress(Fixed(c.uptime)), c.resumed)
        << "status " << (c.status ? c.status : "none") << ", uptime " << c.uptime;
  }
}

TEST_F(StartupChoresTest, StartUpSensorsRunOnlyOnAnEnrolledDeviceWithin120SecondsOfBoot) {
  // Not enrolled: nothing runs, whatever the uptime.
  EXPECT_FALSE(triggerStartupSensors(Fixed(0)));

  Setting("Beacon.Server", "127.0.0.1:1");
  Setting("Beacon.AppPath", "/checkin");
  // The sensor runner is reached only before 120 s; its line about "Startup" sensors shows it.
  for (int64_t uptime : {0, 119, 120, 3600}) {
    datainterface::testing::LogCapture log;
    EXPECT_FALSE(triggerStartupSensors(Fixed(uptime))) << uptime;
    EXPECT_EQ(log.Has("D definitionHandler.execute: there is no sensor available for Startup type execution"),
              uptime < 120)
        << uptime << ":\n" << log.Text();
  }
}

}  // namespace
}  // namespace agent
