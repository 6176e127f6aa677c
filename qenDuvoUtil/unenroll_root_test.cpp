// Unenroll and uninstall as an administrator (or the agent) runs them, in the sandbox: the
// built tool against the server stand-in over HTTPS, a stand-in agent on its command socket,
// the remote-support application's stand-in, and a real store.

#include <gmock/gmock.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "commonUtils/cryptoutil/aes.h"
#include "commonUtils/sysutil/file.h"
#include "databaseutil/store_fixture.h"
#include "datainterface/agentsettings.h"
#include "datainterface/genericdata.h"
#include "qenDuvoUtil/testing/fake_agent.h"
#include "qenDuvoUtil/testing/run_tool.h"
#include "tests/mgmtserver/unenrollment.h"
#include "tests/standins/tandro/tandro_app.h"
#include "tests/support/enrolled_device.h"
#include "tests/support/files.h"
#include "tests/support/startable.h"

namespace qenduvoutil::testing {
namespace {

using databaseutil::DBTable;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kHome[] = "/opt/obrinth/qen-duvo";
constexpr char kSensors[] = "/opt/obrinth/qen-duvo/data/Sensor";
constexpr char kToolLog[] = "/var/log/qen-duvo/qenDuvoUtil.log";
constexpr char kElsewhere[] = "/var/tmp/not-the-agents";

class Removal : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QEN_REQUIRE_STARTABLE_PROGRAMS();  // the tool and the stand-in agent
    unenrollment_.Serve(Server(), kSigningKey);
    ControlScript(0);
    // What the management put on the device besides the settings, and a wipe the server
    // ordered that was never carried through.
    Data("Puppet", "Installed:RubyGem");
    Data("DeviceWipeStatus", "1");
    ASSERT_FALSE(Handle(DBTable::Profile)->Insert(databaseutil::ProfileInfo{.ID = "p-1", .Name = "Office"}));
    std::filesystem::create_directories(kSensors);
    std::filesystem::create_directories(kElsewhere);
    qentest::WriteFile(std::string(kSensors) + "/s-1.sh", "echo 1\n");
    // A file of someone else's, which a link among the agent's files points to.
    qentest::WriteFile(std::string(kElsewhere) + "/keep", "x");
    std::filesystem::create_directory_symlink(kElsewhere, std::string(kSensors) + "/planted");
  }
  void TearDown() override { std::filesystem::remove_all(kElsewhere); }

  static ToolRun Tool(const std::vector<std::string>& args) { return RunProgram(QEN_DUVO_UTIL, args); }
  // Runs the tool while the stand-in agent is reaped as soon as the tool has it stop: an ended
  // agent that nobody reaped would still count as running.
  static ToolRun ToolStopping(FakeAgent& agent, const std::vector<std::string>& args) {
    auto reaped = std::async(std::launch::async, [&agent] { return agent.Ended(std::chrono::seconds(30)); });
    ToolRun run = Tool(args);
    EXPECT_TRUE(reaped.get()) << "the agent was stopped";
    return run;
  }

  // The installation's control script: records its arguments and ends with `status`.
  void ControlScript(int status) {
    std::filesystem::remove(calls_);
    qentest::WriteFile(std::string(kHome) + "/agent",
                       "#!/bin/sh\necho \"$@\" >> " + calls_ + "\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(std::string(kHome) + "/agent", std::filesystem::perms(0755));
  }
  std::string ScriptCalls() const { return std::filesystem::exists(calls_) ? qentest::ReadFile(calls_) : ""; }

  static std::string Stored(DBTable table, const std::string& key) {
    return databaseutil::ReadAs<std::string>(*Handle(table), key).value;
  }
  static std::string Sql(const std::string& query) {
    return databaseutil::Sqlite3("/opt/obrinth/qen-duvo/data/AgentData.db", {query});
  }
  static std::string Rows(DBTable table) { return Sql("SELECT count(*) FROM " + std::string(databaseutil::String(table)) + ";"); }

  // The store holds nothing but the kept record (no wipe order, so a later start wipes
  // nothing); the key and the sensor scripts are gone, and nothing that a planted link pointed
  // to was touched.
  static void ExpectRemoved() {
    for (const DBTable table : {DBTable::AgentSettings, DBTable::Profile, DBTable::ProfilePayload}) {
      EXPECT_EQ(Rows(table), "0\n") << databaseutil::String(table);
    }
    EXPECT_EQ(Sql("SELECT Key, Value FROM GenericData;"), "Puppet|Installed:RubyGem\n");
    EXPECT_FALSE(std::filesystem::exists(cryptoutil::DeviceKeyPath()));
    EXPECT_FALSE(std::filesystem::exists(kSensors));
    EXPECT_TRUE(std::filesystem::exists(std::string(kElsewhere) + "/keep"));
  }

  // The remote-support application's requests, binds left out.
  static std::vector<std::string> Requests(const tandrotest::TandroApp& app) {
    std::vector<std::string> actions;
    for (const std::string& payload : app.Payloads()) {
      const std::string action = json::parse(payload).value("action", "");
      if (action != "connection.bind") actions.push_back(action);
    }
    return actions;
  }

  mgmtserver::Unenrollment unenrollment_;

 private:
  qentest::TempDir dir_;
  std::string calls_ = dir_ / "agent-calls";
};

TEST_F(Removal, UnenrollTellsTheServerThenTakesTheManagementOffAndStartsTheAgentAgain) {
  const struct {
    std::vector<std::string> args;
    mgmtserver::UnenrollAnswer answer;
    size_t processorCalls;
    std::string appsLine;
  } cases[] = {
      {{"unenroll"}, {}, 1, "AppManager.UninstallManagedApps"},
      {{"unenroll", "--skipAppRemoval"}, {}, 1, "AppManager.SetupManagedAppsUninstall"},
      // The server no longer knows the device's key: it has let the device go already.
      {{"unenroll"}, {403, "HMACAuthErrorCode - Unable to get HMAC Token"}, 0, "AppManager.UninstallManagedApps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (&c != cases) SetUp();
    unenrollment_.Answer(c.answer);
    FakeAgent agent;
    ASSERT_FALSE(agent.Start());
    const tandrotest::TandroApp app(json::array({tandrotest::Status(0), tandrotest::Status(0)}),
                                    tandrotest::AsServiceAccount());
    ASSERT_TRUE(app.Listening());
    const size_t noticesBefore = unenrollment_.Notices().size();
    const size_t processorBefore = unenrollment_.ProcessorCalls();

    const ToolRun run = ToolStopping(agent, c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "unenrollment completed successfully\n");
    EXPECT_THAT(agent.Calls(), ElementsAre("StopService stop"));
    EXPECT_EQ(unenrollment_.Notices().size(), noticesBefore + 1);
    EXPECT_EQ(unenrollment_.Notices().back(), kDeviceID);
    EXPECT_EQ(unenrollment_.ProcessorCalls(), processorBefore + c.processorCalls);
    EXPECT_THAT(Requests(app), ElementsAre("unregister"));
    ExpectRemoved();
    // The store holds no app: the manager says so, which shows which removal was asked for.
    EXPECT_THAT(qentest::ReadFile(kToolLog), HasSubstr("uninstallAgent: " + c.appsLine + ": "));
    // The control script's removal, then the agent started (the stand-in script starts none,
    // so the unenroll's own check starts it once more).
    EXPECT_EQ(ScriptCalls(), "uninstall\nstart\nstart\n");
  }
}

// The server took the notice but the remote-support application kept the registration: the
// management still comes off the device, and the tool reports what is left undone.
TEST_F(Removal, UnenrollReportsARemoteSupportUnregistrationThatFailed) {
  const struct {
    std::string name;
    json script;
    tandrotest::AppOptions app;
  } cases[] = {
      {"refused", json::array({tandrotest::Status(0), tandrotest::Status(2)}), tandrotest::AsServiceAccount()},
      // Not the application the agent talks to: nothing is sent to it.
      {"another user's", json::array({tandrotest::Status(0), tandrotest::Status(0)}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) SetUp();
    FakeAgent agent;
    ASSERT_FALSE(agent.Start());
    const tandrotest::TandroApp app(c.script, c.app);
    ASSERT_TRUE(app.Listening());
    const size_t noticesBefore = unenrollment_.Notices().size();

    const ToolRun run = ToolStopping(agent, {"unenroll"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "unenroll: unenrolled, but failed to unregister remote support\n");
    EXPECT_EQ(unenrollment_.Notices().size(), noticesBefore + 1);
    ExpectRemoved();
    EXPECT_EQ(ScriptCalls(), "uninstall\nstart\nstart\n");
    EXPECT_THAT(qentest::ReadFile(kToolLog), HasSubstr("unenrollDevice: UnregisterTandro UnregisterWithTandro: "));
  }
}

TEST_F(Removal, UnenrollStartsTheAgentAgainEvenWhenItTookLongToEnd) {
  // No remote-support application here either: nothing to unregister is no failure.
  // Longer than the stop's own wait of two seconds.
  FakeAgent agent(FakeAgent::Enrollment::FromStore, std::chrono::seconds(3));
  ASSERT_FALSE(agent.Start());
  const ToolRun run = ToolStopping(agent, {"unenroll"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ScriptCalls(), "uninstall\nstart\nstart\n");
}

TEST_F(Removal, UnenrollThatTheServerDoesNotTakeRemovesNothing) {
  // A port held bound but not listening: connections are refused, and no test running beside
  // this one can take the port meanwhile.
  const sysutil::File held(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(held.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(held.Fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int closed = ntohs(address.sin_port);
  const struct {
    std::string name;
    mgmtserver::UnenrollAnswer answer;
    bool unreachable = false;
  } cases[] = {
      {"refused", {403, "device is blocked"}},
      {"failed", {500}},
      {"unreachable", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unenrollment_.Answer(c.answer);
    if (c.unreachable) Setting("Beacon.Server", "127.0.0.1:" + std::to_string(closed));
    ControlScript(0);
    FakeAgent agent;
    ASSERT_FALSE(agent.Start());
    const tandrotest::TandroApp app(json::array());

    const ToolRun run = ToolStopping(agent, {"unenroll"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "unenroll: failed to complete unenrollment\n");
    EXPECT_THAT(agent.Calls(), ElementsAre("StopService stop"));
    EXPECT_EQ(ScriptCalls(), "start\n") << "the stopped agent is started again";
    EXPECT_THAT(app.Frames(), IsEmpty());
    EXPECT_EQ(Stored(DBTable::AgentSettings, "AuthenticationToken"), kSigningKey);
    EXPECT_EQ(Rows(DBTable::Profile), "1\n");
    EXPECT_TRUE(std::filesystem::exists(cryptoutil::DeviceKeyPath()));
    EXPECT_TRUE(std::filesystem::exists(std::string(kSensors) + "/s-1.sh"));
  }
  EXPECT_THAT(qentest::ReadFile(kToolLog), HasSubstr("PostWipeStatus: hmac failure device is blocked"));
}

// A store that is there but cannot be opened is no device without enrollment: the tool names
// the cause and leaves everything as it was, the agent running.
TEST_F(Removal, UnenrollOnAStoreThatCannotBeOpenedFailsWithTheCauseAndChangesNothing) {
  FakeAgent agent;
  ASSERT_FALSE(agent.Start());
  const std::string store = std::string(kHome) + "/data/AgentData.db";
  qentest::WriteFile(store, std::string(4096, 'x'));

  const ToolRun run = Tool({"unenroll"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "unenroll: cannot open the store " + store +
                         ": initialize: opening the pool: file is not a database\n");
  EXPECT_THAT(agent.Calls(), IsEmpty());
  EXPECT_THAT(Server().Requests(), IsEmpty());
  EXPECT_EQ(ScriptCalls(), "");
  EXPECT_TRUE(std::filesystem::exists(cryptoutil::DeviceKeyPath()));
}

TEST_F(Removal, UnenrollOfADeviceThatIsNotEnrolledOnlyStopsTheAgent) {
  ASSERT_FALSE(Handle(DBTable::AgentSettings)->Delete("Beacon.Server"));
  ASSERT_FALSE(datainterface::IsEnrolled());
  FakeAgent agent;
  ASSERT_FALSE(agent.Start());

  const ToolRun run = ToolStopping(agent, {"unenroll"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "unenrollment completed successfully\n");
  EXPECT_THAT(agent.Calls(), ElementsAre("StopService stop"));
  EXPECT_EQ(ScriptCalls(), "") << "not started again";
  EXPECT_THAT(Server().Requests(), IsEmpty());
  EXPECT_EQ(Stored(DBTable::AgentSettings, "AuthenticationToken"), kSigningKey);
  EXPECT_TRUE(std::filesystem::exists(cryptoutil::DeviceKeyPath()));
}

// A wipe order left in the store (ordered, or begun and cut short) goes with the management:
// the next start of the agent wipes nothing.
TEST_F(Removal, UninstallKeepsOnlyThePuppetRecordAndEndsAnyWipeOrder) {
  const struct {
    const char* puppet;  // null: no record
    const char* wipe;
  } cases[] = {{"Installed:RubyGem", "2"}, {"", nullptr}, {nullptr, "1"}};
  for (const auto& c : cases) {
    if (&c != cases) SetUp();
    ASSERT_FALSE(Handle(DBTable::GenericData)->Delete("Puppet"));
    ASSERT_FALSE(Handle(DBTable::GenericData)->Delete("DeviceWipeStatus"));
    if (c.puppet != nullptr) Data("Puppet", c.puppet);
    if (c.wipe != nullptr) Data("DeviceWipeStatus", c.wipe);

    const ToolRun run = Tool({"uninstall"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "uninstall completed successfully\n");
    EXPECT_EQ(ScriptCalls(), "uninstall\nstart\n");
    const std::string kept = c.puppet != nullptr && *c.puppet != '\0' ? std::string("Puppet|") + c.puppet + "\n" : "";
    EXPECT_EQ(Sql("SELECT Key, Value FROM GenericData ORDER BY Key;"), kept);
    EXPECT_EQ(datainterface::GetDeviceWipeStatus(), 0);
    EXPECT_EQ(Rows(DBTable::AgentSettings), "0\n");
    EXPECT_FALSE(std::filesystem::exists(kSensors));
    EXPECT_TRUE(std::filesystem::exists(std::string(kElsewhere) + "/keep"));
  }
}

TEST_F(Removal, UninstallRemovesALinkPlantedAsTheKeyButNotWhatItPointsTo) {
  std::filesystem::remove(cryptoutil::DeviceKeyPath());
  std::filesystem::create_symlink(std::string(kElsewhere) + "/keep", cryptoutil::DeviceKeyPath());
  EXPECT_EQ(Tool({"uninstall"}).status, 0);
  EXPECT_FALSE(std::filesystem::is_symlink(cryptoutil::DeviceKeyPath()));
  EXPECT_EQ(qentest::ReadFile(std::string(kElsewhere) + "/keep"), "x");
}

TEST_F(Removal, UninstallFailsWhenTheControlScriptFailsButRemovesAllTheSame) {
  ControlScript(3);
  const ToolRun run = Tool({"uninstall"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "uninstall: failed to complete uninstall\n");
  ExpectRemoved();
  const std::string log = qentest::ReadFile(kToolLog);
  EXPECT_THAT(log, HasSubstr("UninstallCommand.Execute: "));
  EXPECT_THAT(log, HasSubstr("exit status 3"));
}

}  // namespace
}  // namespace qenduvoutil::testing
