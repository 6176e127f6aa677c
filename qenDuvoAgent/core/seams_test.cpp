/*
 * Pins down version ordering and the gathering of event messages, with no script run or other
 * outside effect.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qenDuvoAgent/core/core.h"
#include "qenDuvoAgent/core/native_config_tool.h"

namespace {

TEST(CompareVersions, OrdersByFirstDifferingPiece) {
  struct Case {
    const char* left;
    const char* right;
    int want;
  };
  const Case cases[] = {
      {"24.03.0.5", "24.3", 5},    // leading zeros, shorter side padded
      {"24.3", "24.03.0.5", -5},
      {"1.2", "1.10", -8},         // numeric, not text order
      {"1.0", "1", 0},
      {"", "1.0", 0},              // either side empty
      {"1.0", "", 0},
      {"2.37.2-rc1", "2.37.2", 0}, // cut before the first hyphen
      {"2.37.2-rc1", "2.37.3", -1},
      {"2.37-1.9", "2.37.0", 0},
      {"1.x", "1.0", 0},           // an unparsable piece counts as 0
      {"1..2", "1.0.2", 0},
      {"+3", "3", 0},
      {"99999999999", "1", -1},    // out of range counts as 0
      {"3.1", "2.9", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::CompareVersions(c.left, c.right), c.want) << c.left << " vs " << c.right;
  }
}

// Two messages run together because nothing is put between them. An Error converts to true when it
// holds a failure, so EXPECT_FALSE means success.
TEST(NativeConfigTool, GathersEventMessages) {
  core::NativeConfigTool tool;
  EXPECT_EQ(tool.EventMsg(), "");
  tool.AddEventMsg("");
  EXPECT_EQ(tool.EventMsg(), "");
  tool.AddEventMsg("no WiFi interface present on device");
  tool.AddEventMsg("nmcli not present on device");
  EXPECT_EQ(tool.EventMsg(),
            "profile: no WiFi interface present on deviceprofile: nmcli not present on device");
  EXPECT_FALSE(tool.InstallDependencies({"a"}));
  EXPECT_FALSE(tool.UninstallDependencies({"a"}));
}

}  // namespace
