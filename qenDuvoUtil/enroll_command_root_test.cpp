// The enroll command as an administrator runs it, in the sandbox: the built tool against the
// management-server stand-in over HTTPS, with the real agent where one runs.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/cryptoutil/encoding.h"
#include "datainterface/agentsettings.h"
#include "datainterface/secret.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoUtil/enroll/enroll_test_fixture.h"
#include "qenDuvoUtil/testing/run_tool.h"
#include "tests/mgmtserver/connectproxy.h"
#include "tests/support/sync.h"
#include "tests/support/startable.h"

namespace qenduvoutil {
namespace {

using databaseutil::DBTable;
using testing::RunProgram;
using testing::ToolRun;

// Every file in this folder is searched for secrets at the end of the native enrollment test.
constexpr char kLogDir[] = "/var/log/qen-duvo";
// The enroll entry of the command table sets logName to "qenDuvoEnroll", so enrollment messages
// are looked for here.
constexpr char kToolLog[] = "/var/log/qen-duvo/qenDuvoEnroll.log";
// Compared with the whole output, so an extra or missing line fails the test. The SAML test
// expects its link prompt in front of this text.
constexpr char kSuccess[] =
    "Corvane Duvo enrollment completed successfully.\n"
    "For privacy related information regarding this product, see /opt/obrinth/qen-duvo/share/PrivacyPolicy.txt\n";

// Each test runs the built tool as a separate process and judges it by exit status, output, log,
// the requests the server received and the stored rows. An agent runs only in a test that calls
// StartAgent; the SAML test relies on there being none, because a restart then goes through the
// control script.
class EnrollCommandTest : public enroll::testing::EnrollmentTest {
 protected:
  void SetUp() override {
    EnrollmentTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the set-up would carry on without its server and stores.
    if (IsSkipped() || HasFatalFailure()) return;
    QEN_REQUIRE_STARTABLE_PROGRAMS();
    // getpwnam returns storage owned by the C library: it must not be freed, and a later lookup
    // may overwrite it.
    account_ = getpwnam("qenuser");
    ASSERT_NE(account_, nullptr);
    // What the installation provides: the service account's data, socket and log folders.
    for (const std::string& folder : {configutil::DataDirectory(), configutil::IPCDirectory(), std::string(kLogDir)}) {
      std::filesystem::create_directories(folder);
      // Folders created by root belong to root; the agent runs as qenuser and could not write to
      // them without this change of owner.
      ASSERT_EQ(chown(folder.c_str(), account_->pw_uid, account_->pw_gid), 0) << folder;
    }
    // Every program logs at the most detailed level.
    qentest::WriteFile(configutil::ConfigDirectory() + "/LogConfig.json",
                       R"({"logConfig": [{"exeName": "qenDuvoAgent", "configs": {"logLevel": 4}},)"
                       R"({"exeName": "qenDuvoEnroll", "configs": {"logLevel": 4}},)"
                       R"({"exeName": "qenDuvoUtil", "configs": {"logLevel": 4}}]})");
    // The installation's control script records what it is asked.
    qentest::WriteFile(configutil::HomeDirectory() + "/agent", "#!/bin/sh\necho \"$@\" >> " + scriptCalls_ + "\n");
    // The script is started as a program, so it needs the execute bits.
    std::filesystem::permissions(configutil::HomeDirectory() + "/agent", std::filesystem::perms(0755));
  }
  // The test on `agent_ > 0` matters: the field is -1 until StartAgent runs, and kill(-1, SIGKILL)
  // would signal every process that root may signal. waitpid then collects the killed child so
  // that no zombie is left behind.
  void TearDown() override {
    if (agent_ > 0 && kill(agent_, SIGKILL) == 0) waitpid(agent_, nullptr, 0);
  }

  static ToolRun Tool(const std::vector<std::string>& args, const testing::RunOptions& options = {}) {
    return RunProgram(QEN_DUVO_UTIL, args, options);
  }
  std::string ServerAddress() { return "127.0.0.1:" + std::to_string(Server().Port()); }
  // A script that was never called leaves no file, which reads as "". Tests can therefore compare
  // with "" to show that no restart was asked for.
  std::string ScriptCalls() const {
    return std::filesystem::exists(scriptCalls_) ? qentest::ReadFile(scriptCalls_) : "";
  }
  static std::string ToolLog() { return std::filesystem::exists(kToolLog) ? qentest::ReadFile(kToolLog) : ""; }
  // Compares the path alone, whatever the request's method, and counts from the start of the test.
  size_t Posts(const std::string& path) {
    size_t count = 0;
    for (const auto& request : Server().Requests()) count += request.path == path;
    return count;
  }

  // The real agent, started as the service starts it, serving its socket.
  void StartAgent() {
    const uid_t uid = account_->pw_uid;
    const gid_t gid = account_->pw_gid;
    // The ids were copied above, so the child needs no account lookup of its own between fork and
    // exec.
    agent_ = fork();
    if (agent_ == 0) {
      // The group has to change first, because giving up effective root takes away the right to
      // change it. Real ids stay 0 while effective and saved ids become the account's, so the
      // agent works as qenuser but can still switch back.
      if (setresgid(0, gid, gid) != 0 || setresuid(0, uid, uid) != 0) _exit(126);
      execl(QEN_AGENT_PROGRAM, "qenDuvoAgent", static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit ends the child without running the exit handlers and
      // buffered output it inherited from the test process.
      _exit(127);
    }
    // fork returns long before the agent is ready, so this waits for its socket. A child that
    // ended early with 126 or 127 shows up here as a timeout after 30 seconds.
    ASSERT_TRUE(qentest::Eventually([] { return std::filesystem::is_socket(commandsocket::SocketPath()); },
                                    std::chrono::seconds(30)));
  }

  const passwd* account_ = nullptr;
  pid_t agent_ = -1;

 private:
  qentest::TempDir dir_;
  // Must stay declared after dir_, since members are initialized in declaration order and this
  // path is built from it. The script appends, so each call adds one line.
  std::string scriptCalls_ = dir_ / "agent-calls";
};

TEST_F(EnrollCommandTest, NativeEnrollmentEndToEndWithTheRealAgent) {
  // Has to come before the enroll command: with an agent listening, the restart goes to it and not
  // to the control script.
  StartAgent();
  Enrollment().ScriptNative();
  mgmtserver::ConnectProxy proxy;
  const ToolRun run = Tool({"enroll", "-g", "Group-A", "-u", "jdoe", "-p", "s3cret-pw", "-s", ServerAddress(),
                            "--proxy-server", "127.0.0.1:" + std::to_string(proxy.Port()), "--proxy-user", "puser",
                            "--proxy-password", "pr0xy-pw"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kSuccess) << ToolLog();
  EXPECT_EQ(run.err, "");

  // Every step went through the proxy, which was given the stored credentials.
  const auto tunnels = proxy.Requests();
  // Fatal, because the next line indexes the first element.
  ASSERT_FALSE(tunnels.empty());
  EXPECT_EQ(tunnels[0].Header("Proxy-Authorization"), "Basic " + cryptoutil::Base64Encode("puser:pr0xy-pw"));
  EXPECT_EQ(StoredSetting("Beacon.ProxyName"), "127.0.0.1:" + std::to_string(proxy.Port()));
  EXPECT_EQ(StoredSetting("Beacon.UserName"), "puser");
  // The "{AES-CBC}" prefix marks a value stored encrypted. Revealing the proxy password below
  // shows that the stored text still yields what was given on the command line.
  for (const char* secret : {"Beacon.Password", "AuthenticationToken"}) {
    EXPECT_TRUE(StoredSetting(secret).starts_with("{AES-CBC}")) << secret;
  }
  EXPECT_EQ(datainterface::RevealSecret(StoredSetting("Beacon.Password")).value, "pr0xy-pw");

  std::vector<std::string> steps;
  for (const auto& [step, body] : Enrollment().StepPosts()) steps.push_back(step);
  // Compares the whole sequence, so a repeated, missing or reordered step fails.
  EXPECT_EQ(steps, (std::vector<std::string>{"ValidateGroupIdentifier", "ValidateLoginCredentials",
                                             "ValidateDeviceDetails", "ValidateEULAAcceptance",
                                             "CreateAgentInstallUrl"}));
  EXPECT_EQ(Record("EnrolledServer"), ServerBase());
  EXPECT_EQ(Record("EnrolledUserUUID"), "a1b2-user-uuid");
  // An error from the read is the wanted result: the mark has been removed.
  EXPECT_TRUE(databaseutil::ReadAs<std::string>(*Handle(DBTable::GenericData), "EnrollmentInProgress").err);

  // The tool's own first check-in and sample, then the restarted agent's check-in on request.
  EXPECT_GE(Posts(mgmtserver::kCheckInPath), 1u);
  EXPECT_GE(Posts(mgmtserver::kSamplesPath), 1u);
  EXPECT_EQ(ToolLog().find("triggerManualCheckin: "), std::string::npos) << ToolLog();
  EXPECT_EQ(ScriptCalls(), "") << "the running agent restarted itself";
  // Counted before the beacon because the number of earlier check-ins is not fixed. The tool only
  // reports that the beacon is queued, so the test then waits for the count to rise, for example
  // from 2 to 3.
  const size_t checkIns = Posts(mgmtserver::kCheckInPath);
  const ToolRun beacon = Tool({"beacon"});
  EXPECT_EQ(beacon.out, "beacon queued successfully\n") << beacon.err;
  EXPECT_TRUE(qentest::Eventually([&] { return Posts(mgmtserver::kCheckInPath) > checkIns; }, std::chrono::seconds(30)));
  // Signal 0 delivers nothing; the call only tells whether the process id forked in StartAgent
  // still exists.
  EXPECT_EQ(kill(agent_, 0), 0);

  // No secret in any log, at the most detailed level.
  const std::string secrets[] = {"s3cret-pw", "pr0xy-pw", cryptoutil::Base64Encode("puser:pr0xy-pw"),
                                 "device-signing-key", "challenge-7f3a", "session-1"};
  size_t logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kLogDir)) {
    const std::string text = qentest::ReadFile(entry.path());
    ++logs;
    for (const std::string& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << entry.path();
    }
  }
  // Without this, an empty log folder would pass the search above.
  EXPECT_GE(logs, 2u);
  EXPECT_NE(ToolLog().find("Enrollment completed successfully, device uuid: 5d1c-device-uuid"), std::string::npos);
}

TEST_F(EnrollCommandTest, SamlCallbackHandedOverByASecondToolProcess) {
  Enrollment().ScriptSaml("https://idp.example.test/sso?req=1");
  // Runs on its own thread because the command blocks until the callback arrives.
  // std::launch::async is needed: a deferred call would not start before get(), and the wait below
  // would time out.
  auto first = std::async(std::launch::async, [this] { return Tool({"enroll", "-g", "Group-A", "-s", ServerAddress()}); });
  // The first is waiting once its browser hand-over is behind it (no desktop user here).
  ASSERT_TRUE(qentest::Eventually([] { return ToolLog().find("doSamlAuthentication: ") != std::string::npos; },
                                  std::chrono::seconds(60)));

  // Has to run while the first command is still waiting, since it is that command's mark that
  // refuses this one.
  const ToolRun refused = Tool({"enroll", "-g", "Group-A", "-s", ServerAddress()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Enroll: Enrollment is already in progress, skipping...\n");

  // The mark does not refuse a command that brings a callback. It only hands the callback over and
  // prints nothing; the success text comes from the first process.
  const ToolRun second = Tool({"enroll", "--samlcb", "qenduvo://samlauth?token=abc"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "");

  const ToolRun run = first.get();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Additional Authentication Required...\nhttps://idp.example.test/sso?req=1\n"
                     "open above link in browser if not opened automatically...\n" + std::string(kSuccess))
      << ToolLog();
  EXPECT_EQ(ScriptCalls(), "restart\n") << "no agent ran: the control script restarts it";
  // The hand-over file is gone once the waiting command has finished.
  EXPECT_FALSE(std::filesystem::exists(enroll::registerBusiness::SamlHandOverPath()));
  EXPECT_EQ(ToolLog().find("token=abc"), std::string::npos);
}

TEST_F(EnrollCommandTest, FailedEnrollmentsPrintTheirLineAndEndWithStatus1) {
  Enrollment().Script("ValidateGroupIdentifier", {mgmtserver::StepReply(4)});
  Enrollment().Script("ValidateLoginCredentials", {mgmtserver::StepReply(4)});
  // `out` must match completely, `err` is only the start of the error output, and `logged` may
  // stand anywhere in the log.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    std::string logged;
  };
  const Case cases[] = {
      {{"enroll", "-g", "Group-A", "-u", "jdoe", "-p", "wrong", "-s", "http://" + ServerAddress()},
       "",
       "Enrollment failed. Please check the logs under /var/log/qen-duvo\n",
       "Enroll: enrollDevice: registerDevice: enrollment failed at method ValidateLoginCredentials",
       "Failed to complete the device enrollment: enrollDevice: registerDevice: enrollment failed at method "
       "ValidateLoginCredentials"},
      // Answers from a pipe, where no terminal echoes a line end: the server, then nothing for the group.
      {{"enroll"},
       ServerAddress() + "\n",
       "Enter Server: \nEnter OrganizationGroup: \nEnrollment failed. missing argument\n",
       "Enroll: qenDuvoUtil.startEnrollment: enrollment failed, missing argument\n",
       "enrollment failed: qenDuvoUtil.startEnrollment: enrollment failed, missing argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ToolRun run = Tool(c.args, {.input = c.input});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    // The log grows over both cases, so each `logged` text has to be one that the other case does
    // not write.
    EXPECT_NE(ToolLog().find(c.logged), std::string::npos) << ToolLog();
  }
  // Both posts belong to the first case, group then login; the second ends before it sends a step.
  EXPECT_EQ(Enrollment().StepPosts().size(), 2u);
  EXPECT_EQ(ScriptCalls(), "") << "no restart after a failure";
  EXPECT_EQ(ToolLog().find("wrong"), std::string::npos);
  EXPECT_TRUE(databaseutil::ReadAs<std::string>(*Handle(DBTable::GenericData), "EnrollmentInProgress").err);
}

TEST_F(EnrollCommandTest, AnEnrolledDeviceStaysAsItIs) {
  // A mark left by a killed command does not block; an enrolled device stays as it is.
  Data("EnrollmentInProgress", "1");
  Setting("Beacon.Server", "mgmt.example.test");
  Setting("Beacon.AppPath", "/deviceservices");
  // Removed first so that its absence afterwards proves the command created no key.
  std::filesystem::remove("/opt/obrinth/qen-duvo/.aes_keys/aes_key.bin");
  // Passes a callback too, to show that the enrolled check comes first: no hand-over file is
  // written and no request is sent.
  const ToolRun enrolled = Tool({"enroll", "-g", "G", "-s", ServerAddress(), "--samlcb", "qenduvo://samlauth?t=1"});
  EXPECT_EQ(enrolled.status, 0) << enrolled.err;
  EXPECT_EQ(enrolled.out, "Device is already enrolled\n");
  EXPECT_FALSE(std::filesystem::exists("/opt/obrinth/qen-duvo/.aes_keys/aes_key.bin"));
  EXPECT_FALSE(std::filesystem::exists(enroll::registerBusiness::SamlHandOverPath()));
  EXPECT_TRUE(Server().Requests().empty());
  EXPECT_TRUE(databaseutil::ReadAs<std::string>(*Handle(DBTable::GenericData), "EnrollmentInProgress").err);
}

}  // namespace
}  // namespace qenduvoutil
