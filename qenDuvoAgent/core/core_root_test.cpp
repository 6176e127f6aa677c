/*
 * Exercises event posting, reboot and the detached installer from outside, by looking at the
 * requests a test server received or at files that started programs wrote. The reboot and
 * installer tests require the sandbox because they start real processes as root. Those processes
 * outlive the call under test, so their results are collected by polling for a file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "commonUtils/processutil/lookpath.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoAgent/core/native_config_tool.h"
#include "tests/support/enrolled_device.h"

namespace {

constexpr char kEventLogPath[] = "/deviceservices/skmdmsdk/v3/deviceeventlog";

// Waits a bounded while for a file that a started program writes.
std::string AwaitFile(const std::string& path) {
  // At most 500 waits of 10 ms, about 5 seconds. The further 20 ms below gives the writer time to
  // fill a file that it has only just created.
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return std::filesystem::exists(path) ? qentest::ReadFile(path) : "";
}

class EventLogTest : public qentest::EnrolledDevice {};

TEST_F(EventLogTest, PostsOneSignedCompactEvent) {
  int status = 200;
  // The handler holds status by reference, so the later assignment changes the replies to the
  // following posts.
  HandlePost(kEventLogPath, [&](const httplib::Request&, httplib::Response& res) { res.status = status; });
  ASSERT_FALSE(core::PublishEventLog(54, "Office Wi-Fi: profile: \"nmcli\" not present"));
  status = 500;  // any reply counts as sent
  ASSERT_FALSE(core::PublishEventLog(1228, "Duvo already at latest version: 24.3, downloaded version: 24.3"));
  // A text quoting a script's output that is not UTF-8.
  ASSERT_FALSE(core::PublishEventLog(54, "Office: exit \xff"));

  const auto requests = Server().Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Compared as exact text, which fixes the key order, the absence of spaces, and the event type
  // as a number beside a quoted device type.
  EXPECT_EQ(requests[0].body,
            R"({"Description":"Office Wi-Fi: profile: \"nmcli\" not present","DeviceIdentifier":"DEV-0A1B",)"
            R"("DeviceType":"12","EventType":54})");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body,
            R"({"Description":"Duvo already at latest version: 24.3, downloaded version: 24.3",)"
            R"("DeviceIdentifier":"DEV-0A1B","DeviceType":"12","EventType":1228})");
  // The byte FF must arrive as the replacement character. That escape stands in an ordinary
  // literal between the raw ones, where it would stay plain text.
  EXPECT_TRUE(requests[2].body.starts_with(R"({"Description":"Office: exit )" "\uFFFD" R"(",)")) << requests[2].body;
}

TEST_F(EventLogTest, RefusesInvalidArgumentsAndReportsTransportFailures) {
  HandlePost(kEventLogPath, [](const httplib::Request&, httplib::Response&) {});
  EXPECT_EQ(core::PublishEventLog(1, "text").Text(), "publishEventLog: invalid arguments");
  EXPECT_EQ(core::PublishEventLog(54, "").Text(), "publishEventLog: invalid arguments");
  // An empty request list shows that bad arguments are refused before anything is sent.
  EXPECT_TRUE(Server().Requests().empty());

  // Points the server setting at a closed port, so the connection itself fails; only the error's
  // prefix is checked, not the transport's wording.
  Setting("Beacon.Server", "127.0.0.1:" + std::to_string(mgmtserver::ClosedPort()));
  const errorutil::Error err = core::PublishEventLog(867, "Connection to Corvane Tandro app is successful.");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("publishEventLog: ")) << err.Text();
}

TEST(RebootTest, StartsTheRebootProgramAsRoot) {
  QEN_REQUIRE_SANDBOX();
  datainterface::testing::RecordingProgram reboot("reboot");
  datainterface::testing::PathPrefix path(reboot.Folder());
  // Never reach the machine's own program.
  ASSERT_EQ(processutil::LookPath("reboot").value, reboot.Folder() + "/reboot");
  ASSERT_FALSE(core::Reboot());
  EXPECT_EQ(AwaitFile(reboot.Folder() + "/args"), "\n");
}

TEST(ApplyDetachTest, StartsTheScriptAsRootFromADescriptor) {
  QEN_REQUIRE_SANDBOX();
  qentest::TempDir dir;
  core::NativeConfigTool tool;
  // The script records its shell's command line with the NUL separators turned into spaces, then
  // its user id. The id is written under a temporary name and renamed last, so once "uid" exists
  // both files are complete.
  ASSERT_FALSE(tool.ApplyDetach("token='upgrade-secret-42'\n"
                                "tr '\\0' ' ' </proc/$$/cmdline >'" + dir / "cmdline" + "'\n"
                                "id -u >'" + dir / "uid.tmp" + "'\n"
                                "mv '" + dir / "uid.tmp" + "' '" + dir / "uid" + "'\n"));
  EXPECT_EQ(AwaitFile(dir / "uid"), "0\n");
  const std::string cmdline = qentest::ReadFile(dir / "cmdline");
  // Command lines can be read by other local processes, so the script's token must not show up
  // there.
  EXPECT_EQ(cmdline.find("upgrade-secret"), std::string::npos) << cmdline;
  EXPECT_EQ(tool.EventMsg(), "");
}

}  // namespace
