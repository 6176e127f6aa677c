// The commands that drive the agent, run as the installed program against a stand-in agent
// that serves the real command socket.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "qenDuvoUtil/testing/fake_agent.h"
#include "qenDuvoUtil/testing/tool_fixture.h"

namespace qenduvoutil::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AgentCommands : public ToolTest {};

// Enrolls first, because on an unenrolled device some of these commands fail before they reach the
// socket.
TEST_F(AgentCommands, EachTriggerReachesTheAgentWithItsOperationAndArgument) {
  Enroll();
  FakeAgent agent;
  // Start returns an error, so false means the socket is being served; without that, each case
  // below would fail for the wrong reason.
  ASSERT_FALSE(agent.Start());
  struct Case {
    std::vector<std::string> args;
    std::string call;
    std::string line;
  };
  // `call` is the operation, a space and the argument, so operations sent with an empty argument
  // end in a space. The cases also pin that a plain sample means all, that --sync wins over --get,
  // and that leftover words are ignored.
  std::vector<Case> cases = {
      {{"beacon"}, "SendBeacon -", "beacon queued successfully"},
      {{"sample"}, "SendSample all", "all sample queued successfully"},
      {{"sensor", "--sync"}, "SyncSensor ", "successfully queued sensor command"},
      {{"sensor", "--sync", "--get"}, "SyncSensor ", "successfully queued sensor command"},
      {{"resource", "--sync"}, "SyncDSMClient ", "successfully queued resource sync job"},
      {{"upgrade"}, "UpgradeDuvo ", "successfully queued duvo upgrade command"},
      {{"service", "--restart"}, "StartService restart", "successfully restarted duvo service"},
      {{"beacon", "left", "over"}, "SendBeacon -", "beacon queued successfully"},
  };
  // Seven kinds on top of the eight cases above make fifteen runs, and naming "all" gives the same
  // call as leaving --type out.
  for (const char* kind : {"system", "network", "certificate", "profile", "application", "security", "all"}) {
    cases.push_back({{"sample", "--type", kind}, std::string("SendSample ") + kind,
                     std::string(kind) + " sample queued successfully"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The agent's call list grows over the whole test, so each case compares with the count before
    // it: exactly one more call, and that one the expected.
    const auto before = agent.Calls().size();
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.line + "\n");
    EXPECT_EQ(run.err, "");
    const auto calls = agent.Calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), c.call);
  }

  // The agent stops itself; with --start as well, only the stop runs.
  const ToolRun stop = Tool({"service", "--stop", "--start"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "successfully stopped duvo service\n");
  EXPECT_EQ(agent.Calls().back(), "StopService stop");
  EXPECT_TRUE(agent.Ended(std::chrono::seconds(5)));
}

// Nothing enrolls the device here. Beacon and sample leave the refusal to the agent, while the
// other three are refused in the tool.
TEST_F(AgentCommands, OnADeviceNotEnrolledTheAgentRefusesOrTheToolDoesNotAsk) {
  FakeAgent agent;
  ASSERT_FALSE(agent.Start());
  struct Case {
    std::vector<std::string> args;
    std::string err;
    // Tells apart two refusals that look alike to the user, as both exit with 1 and a line on
    // stderr.
    bool asksAgent;
  };
  const std::vector<Case> cases = {
      {{"beacon"}, "beacon: failed to queue beacon\n", true},
      {{"sample", "--type", "network"}, "sample: failed to queue network sample\n", true},
      {{"sensor", "--sync"}, "sensor: device is not enrolled\n", false},
      {{"resource", "--sync"}, "resource: failed to queue resource sync\n", false},
      {{"upgrade"}, "upgrade: failed to queue upgrade duvo\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto before = agent.Calls().size();
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // A refused request still counts as a call, so the count rises by one for beacon and sample
    // and stays put for the rest.
    EXPECT_EQ(agent.Calls().size(), before + (c.asksAgent ? 1 : 0));
  }
}

TEST_F(AgentCommands, WithoutAnAgentTriggersFailAndTheServiceFallsBackToTheControlScript) {
  Enroll();
  // With 0 the script succeeds, so the start and restart cases below can pass without any agent.
  ControlScript(0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string script;  // the control script's calls so far
  };
  // The order matters, since `script` holds all calls so far: after --start it is "start", and
  // --restart then adds its own line. Triggers leave it empty because they have no fallback, and
  // --start wins when given along with --restart.
  const std::vector<Case> cases = {
      {{"beacon"}, 1, "", "beacon: failed to queue beacon\n", ""},
      {{"sample"}, 1, "", "sample: failed to queue all sample\n", ""},
      {{"sensor", "--sync"}, 1, "", "sensor: failed to queue sensor\n", ""},
      {{"resource", "--sync"}, 1, "", "resource: failed to queue resource sync\n", ""},
      {{"upgrade"}, 1, "", "upgrade: failed to queue upgrade duvo\n", ""},
      {{"sensor"}, 1, "", "sensor: invalid argument\n", ""},
      {{"service"}, 1, "", "service: Please specify one option [start|stop]\n", ""},
      // Nothing to stop: no socket call, no script.
      {{"service", "--stop"}, 0, "successfully stopped duvo service\n", "", ""},
      {{"service", "--start"}, 0, "successfully started duvo service\n", "", "start\n"},
      {{"service", "--restart"}, 0, "successfully restarted duvo service\n", "", "start\nrestart\n"},
      {{"service", "--start", "--restart"}, 0, "successfully started duvo service\n", "", "start\nrestart\nstart\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto started = std::chrono::steady_clock::now();
    const ToolRun run = Tool(c.args);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(ScriptCalls(), c.script);
    // The restart gives the agent its time to come back.
    if (c.args == std::vector<std::string>{"service", "--restart"}) {
      // kServiceSettleTime is 2 seconds; the bound sits 100 ms below it. The whole argument list
      // is compared, so the --start --restart case, which only starts, is not held to it.
      EXPECT_GE(took, std::chrono::milliseconds(1900));
    }
  }

  // The printed line is the same as for a real stop, so the log is what shows that no agent was
  // found.
  EXPECT_THAT(qentest::ReadFile(kToolLog), ::testing::HasSubstr("stopService: service already stopped"));

  // From here the script fails, so the fallback itself reports an error: the user gets the short
  // line and the log the detail.
  ControlScript(3);
  EXPECT_EQ(Tool({"service", "--start"}).err, "service: failed to start service\n");
  const ToolRun restart = Tool({"service", "--restart"});
  EXPECT_EQ(restart.status, 1);
  EXPECT_EQ(restart.err, "service: failed to restart service\n");
  EXPECT_THAT(qentest::ReadFile(kToolLog), ::testing::HasSubstr("Failed to restart the service: "));
}

// The device is not enrolled here either, yet the restart succeeds: unlike the sync triggers it
// does not depend on enrollment.
TEST_F(AgentCommands, RestartThroughARunningAgentLeavesTheControlScriptAlone) {
  ControlScript(0);
  FakeAgent agent;
  ASSERT_FALSE(agent.Start());
  const ToolRun run = Tool({"service", "--restart"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(agent.Calls(), ElementsAre("StartService restart"));
  // The script is in place and would succeed, so an empty record means it was not needed, not that
  // it was missing.
  EXPECT_EQ(ScriptCalls(), "");
}

TEST_F(AgentCommands, WithoutAHomeNoProgramNamedAgentIsLookedUpOnTheSearchPath) {
  // A path file that names no home: the control script has no place.
  qentest::WriteFile("/etc/qen-duvo.conf", "<config><ipc>/opt/obrinth/qen-duvo</ipc></config>");
  qentest::TempDir bin;
  // The decoy leaves the file "ran" beside itself when executed, which is the trace looked for at
  // the end.
  qentest::WriteFile(bin / "agent", "#!/bin/sh\ntouch " + bin / "ran" + "\n");
  // Without the execute bit a path search would pass over the decoy, and the test would prove
  // nothing.
  std::filesystem::permissions(bin / "agent", std::filesystem::perms(0755));

  // The decoy's directory comes first, so a search for the bare name would find it; the system
  // directories stay so that its touch would work.
  const ToolRun run = Tool({"service", "--start"}, {.env = {"PATH=" + bin.Path().string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "service: failed to start service\n");
  EXPECT_FALSE(std::filesystem::exists(bin / "ran"));
}

}  // namespace
}  // namespace qenduvoutil::testing
