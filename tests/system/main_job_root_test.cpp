// The main job end to end, as scripts/demo runs it: inside the sandbox, the installation laid
// out as its package does, the real programs, the real store, and the management-server
// stand-in over HTTPS. The tool enrolls the device, the agent checks in, drains the queued
// commands with an acknowledgement for each, and the server receives what they produced.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/processutil/procname.h"
#include "databaseutil/handle.h"
#include "qenDuvoUtil/testing/run_tool.h"
#include "tests/mgmtserver/deviceservices.h"
#include "tests/standins/tandro/tandro_app.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/sync.h"
#include "tests/support/startable.h"

namespace {

using databaseutil::DBTable;
using qenduvoutil::testing::RunProgram;

constexpr char kHome[] = "/opt/obrinth/qen-duvo";
constexpr char kTool[] = "/opt/obrinth/qen-duvo/bin/qenDuvoUtil";
constexpr char kLogs[] = "/var/log/qen-duvo";
constexpr char kDeviceKey[] = "3f1c0de5a7b24c69e8d0f4a1b2c3d4e5-system-test-key";
constexpr char kPassword[] = "enroll-pw-5521";

// The number of rows of a table of row records.
size_t Rows(DBTable table) {
  auto [handle, err] = databaseutil::NewDBHandle(table);
  if (!err) err = handle->Initialize();
  return err ? SIZE_MAX : handle->ReadAll().value.size();
}

std::string Stored(DBTable table, const std::string& key) {
  auto [handle, err] = databaseutil::NewDBHandle(table);
  if (!err) err = handle->Initialize();
  if (err) return "(" + err.Text() + ")";
  return databaseutil::ReadAs<std::string>(*handle, key).value;
}

class MainJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    QEN_REQUIRE_STARTABLE_PROGRAMS();
    const auto install = RunProgram(QEN_SOURCE_DIR "/tests/standins/installation/install",
                                    {QEN_AGENT_PROGRAM, QEN_DUVO_UTIL});
    ASSERT_EQ(install.status, 0) << install.err;
    services_ = std::make_unique<mgmtserver::DeviceServices>(
        mgmtserver::DeviceServicesOptions{.ca = &ca_, .deviceKey = kDeviceKey}, [this](const std::string& line) {
          const std::lock_guard lock(mutex_);
          journal_.push_back(line);
        });
    ASSERT_GT(services_->Http().Port(), 0);
    ASSERT_EQ(mgmtserver::AddCommands(services_->Queue(),
                                      qentest::ReadFile(QEN_SOURCE_DIR "/tests/system/commands.json")),
              "");
    const std::string trust = configutil::DataDirectory() + "/cacert.pem";
    qentest::WriteFile(trust, ca_.CertificatePEM());
    ASSERT_EQ(chmod(trust.c_str(), 0644), 0);
  }

  void TearDown() override {
    if (std::filesystem::exists(kTool)) (void)RunProgram(kTool, {"service", "--stop"});
    services_.reset();  // its held push poll is answered and told to the journal while it goes
  }

  // The agent started through the control script, then the device enrolled by the tool.
  qenduvoutil::testing::ToolRun StartAndEnroll() {
    const auto start = RunProgram(std::string(kHome) + "/agent", {"start"});
    EXPECT_EQ(start.status, 0) << start.err;
    const std::string socket = configutil::IPCDirectory() + "/_qenDuvoAgent.sock";
    EXPECT_TRUE(qentest::Eventually([&] { return std::filesystem::is_socket(socket); }, std::chrono::seconds(30)));
    return RunProgram(kTool, {"enroll", "--group", "demo", "--user", "admin", "--password", kPassword, "--server",
                              "127.0.0.1:" + std::to_string(services_->Http().Port())});
  }

  // Waits for the agent to drain the queued commands of tests/system/commands.json.
  bool Drained() {
    return qentest::Eventually([&] { return services_->Queue().Requests().size() >= 4; }, std::chrono::seconds(60));
  }

  std::vector<std::string> Journal() {
    const std::lock_guard lock(mutex_);
    return journal_;
  }

  const mgmtserver::TestCA ca_;
  std::unique_ptr<mgmtserver::DeviceServices> services_;
  std::mutex mutex_;
  std::vector<std::string> journal_;
};

// A folder the path file leaves out resolves to the empty path, and the programs would work
// relative to wherever they run.
TEST_F(MainJobTest, TheInstallationNamesEveryFolderTheProgramsUse) {
  const struct {
    const char* name;
    std::string (*resolve)();
    const char* expected;
  } folders[] = {{"home", configutil::HomeDirectory, kHome},
                 {"bin", configutil::BinDirectory, "/opt/obrinth/qen-duvo/bin"},
                 {"ipc", configutil::IPCDirectory, "/opt/obrinth/qen-duvo/ipc"},
                 {"data", configutil::DataDirectory, "/opt/obrinth/qen-duvo/data"},
                 {"config", configutil::ConfigDirectory, "/opt/obrinth/qen-duvo/config"},
                 {"share", configutil::ShareDirectory, "/opt/obrinth/qen-duvo/share"},
                 {"logs", configutil::LogDirectory, kLogs},
                 {"extras", configutil::ExtrasDirectory, "/var/opt/obrinth/qen-duvo"}};
  for (const auto& folder : folders) {
    EXPECT_EQ(folder.resolve(), folder.expected) << folder.name;
    EXPECT_TRUE(std::filesystem::is_directory(folder.expected)) << folder.name;
  }
}

TEST_F(MainJobTest, EnrollmentCheckInDrainedCommandsAndTheirResults) {
  const auto enroll = StartAndEnroll();
  ASSERT_EQ(enroll.status, 0) << enroll.err;
  EXPECT_EQ(enroll.out, "Corvane Duvo enrollment completed successfully.\n"
                        "For privacy related information regarding this product, see " +
                            std::string(kHome) + "/share/PrivacyPolicy.txt\n");
  EXPECT_TRUE(Stored(DBTable::AgentSettings, "AuthenticationToken").starts_with("{AES-CBC}"));

  // The agent's first check-in comes within its start delay; the drain follows it.
  const std::string id = qentest::ReadFile("/etc/obrinth/deviceid");
  const std::string first = R"({"deviceid":")" + id + R"("})";
  const auto ack = [&](const std::string& uuid) {
    return R"({"deviceid":")" + id + R"(", "uuid":")" + uuid + R"(", "status":1})";
  };
  const std::vector<std::string> drained{first, ack("demo-device-info"), ack("demo-settings"), ack("demo-user")};
  EXPECT_TRUE(Drained()) << "the journal so far:\n" << testing::PrintToString(Journal());
  EXPECT_EQ(services_->Queue().Requests(), drained);

  // The tool's own check-in and sample right after enrolling, then the agent's check-in that
  // the drain follows, with the sample of the device-info command. (The agent's sample job
  // may add samples of its own at any time.)
  size_t checkInsBefore = 0, checkInsAfter = 0, samplesBefore = 0;
  bool fetched = false;
  std::vector<nlohmann::json> drainSamples;
  for (const auto& request : services_->Http().Requests()) {
    if (request.path == mgmtserver::kCheckInPath) {
      EXPECT_EQ(nlohmann::json::parse(request.body, nullptr, false)["payLoad"]["DeviceIdentifier"], id);
      ++(fetched ? checkInsAfter : checkInsBefore);
    } else if (request.path == mgmtserver::kCommandsPath) {
      fetched = true;
    } else if (request.path == mgmtserver::kSamplesPath) {
      if (!fetched) ++samplesBefore;
      if (fetched) drainSamples.push_back(nlohmann::json::parse(request.body, nullptr, false));
    }
  }
  EXPECT_EQ(checkInsBefore, 2u) << "the tool's and the agent's";
  EXPECT_EQ(checkInsAfter, 0u);
  EXPECT_GE(samplesBefore, 1u);
  EXPECT_TRUE(std::any_of(drainSamples.begin(), drainSamples.end(), [](const nlohmann::json& sample) {
    return sample.contains("memory_samples") && sample.contains("system_samples_v4");
  }));
  for (const std::string& line : Journal()) EXPECT_EQ(line.find(" 401 "), std::string::npos) << line;

  // The settings document and the user-info update took effect in the store.
  EXPECT_EQ(Stored(DBTable::AgentSettings, "SKService.TransmitIntervalSec"), "120");
  EXPECT_EQ(Stored(DBTable::AgentSettings, "LinuxProfileID"), "demo-settings");
  EXPECT_EQ(Stored(DBTable::GenericData, "CurrentUser"), "alex") << "replaces the enrolled user";
  EXPECT_EQ(Stored(DBTable::GenericData, "CurrentGroupID"), "570");

  // No secret of the enrollment reaches a log, neither the programs' nor the server's journal.
  EXPECT_EQ(RunProgram(kTool, {"service", "--stop"}).status, 0);
  const std::string secrets[] = {kDeviceKey, kPassword, services_->Enrollment().Options().challenge,
                                 services_->Enrollment().Options().sessionID};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kLogs)) {
    if (!entry.is_regular_file()) continue;
    const std::string log = qentest::ReadFile(entry.path());
    for (const std::string& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << entry.path();
  }
  for (const std::string& line : Journal()) {
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// Unenroll on the device that the main job enrolled: the real agent is stopped, the server
// takes the notice, the remote-support application is told, the settings profile and every
// stored row go with the device key, and the agent runs again, unenrolled.
TEST_F(MainJobTest, UnenrollTakesTheDeviceOutOfManagementAndLeavesTheAgentRunning) {
  ASSERT_EQ(StartAndEnroll().status, 0);
  ASSERT_TRUE(Drained());
  EXPECT_EQ(Stored(DBTable::AgentSettings, "LinuxProfileID"), "demo-settings");
  const int32_t agent = processutil::GetPid("qenDuvoAgent");
  ASSERT_GT(agent, 0);
  const tandrotest::TandroApp app(nlohmann::json::array({tandrotest::Status(0), tandrotest::Status(0)}),
                                  tandrotest::AsServiceAccount());

  // This test is the first process of its process namespace, so the agent (in a session of its
  // own, its starter gone) is its child: the stopped agent is gone only once reaped here.
  const std::jthread reaper([](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (const int32_t pid = processutil::GetPid("qenDuvoAgent"); pid > 0) waitpid(pid, nullptr, WNOHANG);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto run = RunProgram(kTool, {"unenroll"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "unenrollment completed successfully\n");
  const std::string id = qentest::ReadFile("/etc/obrinth/deviceid");
  EXPECT_EQ(services_->Unenrollment().Notices(), std::vector<std::string>{id});
  EXPECT_EQ(services_->Unenrollment().ProcessorCalls(), 1u);
  std::vector<std::string> told;
  for (const std::string& payload : app.Payloads()) told.push_back(nlohmann::json::parse(payload).value("action", ""));
  EXPECT_NE(std::find(told.begin(), told.end(), "unregister"), told.end()) << testing::PrintToString(told);

  for (const DBTable table : {DBTable::Profile, DBTable::ProfilePayload, DBTable::Sensor}) {
    EXPECT_EQ(Rows(table), 0u) << databaseutil::String(table);
  }
  for (const char* setting : {"AuthenticationToken", "Beacon.Server", "LinuxProfileID"}) {
    EXPECT_EQ(Stored(DBTable::AgentSettings, setting), "") << setting;
  }
  EXPECT_FALSE(std::filesystem::exists(std::string(kHome) + "/.aes_keys/aes_key.bin"));
  EXPECT_FALSE(std::filesystem::exists(std::string(kHome) + "/data/Sensor"));
  // The stopped agent's place is taken by a new one.
  EXPECT_TRUE(qentest::Eventually([&] { return processutil::IsRunning("qenDuvoAgent"); }, std::chrono::seconds(10)));
  EXPECT_NE(processutil::GetPid("qenDuvoAgent"), agent);
}

// The server answers a command fetch with 401: the agent takes it as an enterprise wipe and has
// the tool uninstall the product from the device.
TEST_F(MainJobTest, AnUnauthorisedCommandFetchHasTheAgentUninstallTheProduct) {
  services_->Queue().Add(mgmtserver::QueuedReply{.status = 401});
  ASSERT_EQ(StartAndEnroll().status, 0);
  EXPECT_TRUE(qentest::Eventually(
      [&] {
        return Stored(DBTable::AgentSettings, "Beacon.Server").empty() &&
               !std::filesystem::exists(std::string(kHome) + "/.aes_keys/aes_key.bin");
      },
      std::chrono::seconds(90)))
      << testing::PrintToString(Journal());
  EXPECT_EQ(Rows(DBTable::Profile), 0u);
}

}  // namespace
