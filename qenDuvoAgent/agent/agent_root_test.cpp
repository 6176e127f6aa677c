// The real qenDuvoAgent program in the sandbox, started as the service starts it: real user
// root, effective user the service account.

#include "commonUtils/configutil/configutil.h"
#include "databaseutil/handle.h"
#include "datainterface/storetest.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "tests/mgmtserver/server.h"
#include "tests/mgmtserver/trickle.h"
#include "tests/standins/tandro/tandro_app.h"
#include "tests/support/private_bus.h"
#include "tests/support/sync.h"
#include "tests/support/startable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace agent {
namespace {

using databaseutil::DBTable;

const std::string kLog = "/var/log/qen-duvo/qenDuvoAgent.log";

// Runs the agent as a child process and talks to it over its socket. Start notes each child in
// started_, Ended takes out those that finished, and TearDown kills the rest, so a failed test
// leaves no agent behind for the next. Tests that need an answering agent use StartServing, and
// settings meant for its start have to be written before that call.
class AgentProgramTest : public datainterface::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip in the base class only returns from its own SetUp, so this one has to stop by itself.
    if (IsSkipped()) return;
    QEN_REQUIRE_STARTABLE_PROGRAMS();
    account_ = getpwnam("qenuser");
    ASSERT_NE(account_, nullptr);
    // What the installation provides: the service account's data, socket and log folders.
    for (const std::string& folder : {configutil::DataDirectory(), configutil::IPCDirectory(),
                                      std::string("/var/log/qen-duvo")}) {
      std::filesystem::create_directories(folder);
      ASSERT_EQ(chown(folder.c_str(), account_->pw_uid, account_->pw_gid), 0) << folder;
    }
    qentest::WriteFile("/proc/self/comm", "qenDuvoUtil");  // a caller the agent serves
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      // A killed child stays as a zombie until it is waited for. Pids that Ended has reaped are no
      // longer in the list, so a number the system may have given to another process is not
      // signalled.
      if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  }

  pid_t Start() {
    const uid_t uid = account_->pw_uid;
    const gid_t gid = account_->pw_gid;
    const pid_t pid = fork();
    if (pid == 0) {
      // Groups go first, since the effective user is no longer root after setresuid. Real user 0
      // with the account as effective and saved user is the state the agent expects; 126 tells a
      // failure here from 127, a program that could not be executed.
      if (setresgid(0, gid, gid) != 0 || setresuid(0, uid, uid) != 0) _exit(126);
      execl(QEN_AGENT_PROGRAM, "qenDuvoAgent", static_cast<char*>(nullptr));
      _exit(127);
    }
    started_.push_back(pid);
    return pid;
  }
  // Starts the agent and waits until its socket answers.
  pid_t StartServing() {
    const pid_t pid = Start();
    // Any answer without an error counts as serving. A failed wait does not end the test here, but
    // it prints the agent's log to show how far the start came.
    EXPECT_TRUE(qentest::Eventually([] { return !Call("StartService", "probe").err; }, std::chrono::seconds(30)))
        << Log();
    return pid;
  }
  // Opens a new connection for every call, so calls do not depend on each other and still work
  // after the agent has restarted. A failed connection comes back like a failed operation, with an
  // empty value and the error. "StopService" is sent as "APICommand.StopService".
  static errorutil::Result<std::string> Call(std::string_view op, std::string_view arg) {
    commandsocket::Client client;
    if (auto err = client.Connect(commandsocket::SocketPath())) return {{}, err};
    return client.Call(fmt::format("APICommand.{}", op), arg);
  }
  // The exit status once the process ended within the bounded wait.
  std::optional<int> Ended(pid_t pid) {
    int status = 0;
    // WNOHANG keeps each try from blocking, so an agent that hangs gives nullopt after the bounded
    // wait instead of holding up the test.
    if (!qentest::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return std::nullopt;
    // The process is reaped at this point, so TearDown must not signal its number any more.
    std::erase(started_, pid);
    // A process ended by a signal gives -1, so a crash cannot pass for the clean exit 0 that the
    // tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Empty while there is no log file yet, which lets a test poll for a text from the moment the
  // agent starts.
  static std::string Log() { return std::filesystem::exists(kLog) ? qentest::ReadFile(kLog) : ""; }
  static bool Logged(std::string_view text) { return Log().find(text) != std::string::npos; }
  // Enrolled with a server that answers at once, so no job waits for the network.
  void EnrollWithIntervals() {
    Setting("Beacon.Server", "127.0.0.1:" + std::to_string(server_.Port()));
    Setting("Beacon.AppPath", "/checkin");
    Setting("SKService.BeaconIntervalSec", "15");
    Setting("SKService.TransmitIntervalSec", "60");
  }

  const passwd* account_ = nullptr;
  std::vector<pid_t> started_;
  // Plain HTTP on a port of its own, which EnrollWithIntervals puts into the settings.
  mgmtserver::Server server_{{.tls = false}};
};

TEST_F(AgentProgramTest, ASecondCopyLogsAndEndsLeavingTheFirstServing) {
  const pid_t first = StartServing();
  // The second copy exits with 0: finding another agent is a normal end, not a failure. The checks
  // after it show that it did not take the first one's socket away on its way out.
  EXPECT_EQ(Ended(Start()), 0);
  EXPECT_TRUE(Logged("Process Already Running...")) << Log();
  EXPECT_TRUE(std::filesystem::exists(commandsocket::SocketPath()));
  EXPECT_FALSE(Call("StartService", "probe").err);
  // Signal 0 is not delivered; it only checks that the process exists.
  EXPECT_EQ(kill(first, 0), 0);
}

// Any user can give a process the agent's name: only one run by root keeps a second agent out.
TEST_F(AgentProgramTest, AnotherUsersProcessNamedLikeTheAgentDoesNotKeepItFromStarting) {
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t impostor = fork();
  if (impostor == 0) {
    prctl(PR_SET_NAME, "qenDuvoAgent");
    // All three user ids become the account's, so this process has no root id left, while a real
    // agent keeps 0 as its real user. The byte is written after the name and the ids are set, so
    // the parent does not go on before the process looks like an agent.
    if (setresuid(account_->pw_uid, account_->pw_uid, account_->pw_uid) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  // Noted before the first check that can fail, as the child waits in pause until TearDown kills
  // it.
  started_.push_back(impostor);
  char byte;
  // Blocks until the child reports that it is ready.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);

  StartServing();
  EXPECT_FALSE(Logged("Process Already Running...")) << Log();
}

TEST_F(AgentProgramTest, StopServiceRepliesThenEndsTheAgentAndRemovesTheSocket) {
  const pid_t agent = StartServing();
  auto [reply, err] = Call("StopService", "stop");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(reply, "Stop service succeeded");
  // The reply has already arrived by now, so the agent answers the stop first and ends afterwards.
  EXPECT_EQ(Ended(agent), 0);
  EXPECT_FALSE(std::filesystem::exists(commandsocket::SocketPath()));
  const std::string log = Log();
  const size_t shutdown = log.find("Shutting down service");
  ASSERT_NE(shutdown, std::string::npos) << log;
  // Searching from the first message onward checks the order of the two as well as their presence.
  EXPECT_NE(log.find("qenDuvoAgent stopped", shutdown), std::string::npos);
}

// A check-in whose reply trickles in for minutes does not hold the stop: the request ends and
// so does the agent, long before the reply would have.
TEST_F(AgentProgramTest, TheStopEndsACheckInThatAServerTricklesAndTheAgentWithIt) {
  // One second a step for 120 steps makes a reply of about two minutes, far longer than the test
  // waits for the agent to end.
  const mgmtserver::Trickle trickle(std::chrono::seconds(1), 120);
  server_.Handle("POST", "/checkin/.*", trickle.Handler());
  EnrollWithIntervals();
  const pid_t agent = StartServing();
  EXPECT_EQ(Call("SendBeacon", "-").value, "Beacon queued successfully");
  // The stop must meet a check-in that is under way. Without this wait it could come before the
  // request, and the test would pass without testing anything.
  ASSERT_TRUE(trickle.AwaitActive()) << Log();

  EXPECT_EQ(Call("StopService", "stop").value, "Stop service succeeded");
  EXPECT_EQ(Ended(agent), 0) << Log();
  // No reply ran to its end, so the agent broke the request off instead of waiting for it.
  EXPECT_EQ(trickle.Completed(), 0u);
}

// The trigger listeners serve on the system bus, and the stop ends every one of them: the
// agent then exits cleanly.
TEST_F(AgentProgramTest, TriggersListenOnTheSystemBusUntilTheStop) {
  // The agent runs with two user ids, so it reads no bus address from its environment: the
  // private bus listens where the system bus does, in a /run of the sandbox's own.
  ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
  std::filesystem::create_directories("/run/dbus");
  // Has to exist before the agent starts, which finds the bus by this fixed path.
  const qentest::PrivateBus bus("", "/run/dbus/system_bus_socket");
  std::filesystem::create_directories(configutil::ConfigDirectory());
  // Written before the start so that the agent has it from the beginning. Level 4 admits debug
  // lines, which the wait for the trigger below relies on.
  qentest::WriteFile(configutil::ConfigDirectory() + "/LogConfig.json",
                     R"({"logConfig":[{"exeName":"*","configs":{"logLevel":4}}]})");
  const pid_t agent = StartServing();
  qentest::Emitter manager(qentest::kNetworkManager);
  // A signal sent before the listener registered reaches nobody: send until one counts.
  EXPECT_TRUE(qentest::Eventually([&] {
    manager.State(70);
    // Repeating the signal does no harm, since the wait looks only for the text being there at
    // all.
    return Logged("NetworkChange event trigger");
  }, std::chrono::seconds(30))) << Log();
  EXPECT_EQ(Call("StopService", "stop").value, "Stop service succeeded");
  // A listener that kept running after the stop would hold the process up, and this would give
  // nullopt instead of 0.
  EXPECT_EQ(Ended(agent), 0) << Log();
  // Detached rather than plainly unmounted, because the bus still lives in this folder until the
  // test returns. The unmount brings back the sandbox's former /run for the tests that follow.
  umount2("/run", MNT_DETACH);
}

// Many devices have no system bus: a listener that cannot start is worth a debug line only.
TEST_F(AgentProgramTest, AListenerWithoutASystemBusIsNoError) {
  // An empty /run hides any bus socket the sandbox may have, so the listener finds nothing to
  // connect to.
  ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
  std::filesystem::create_directories(configutil::ConfigDirectory());
  qentest::WriteFile(configutil::ConfigDirectory() + "/LogConfig.json",
                     R"({"logConfig":[{"exeName":"*","configs":{"logLevel":4}}]})");
  const pid_t agent = StartServing();
  // The two texts are looked for separately, so this only waits until the listener's failure has
  // been logged; the loop below checks the level line by line.
  EXPECT_TRUE(qentest::Eventually([] { return Logged(" D listeners.cpp") && Logged("startNetworkChangeListener: "); }))
      << Log();
  EXPECT_EQ(Call("StopService", "stop").value, "Stop service succeeded");
  EXPECT_EQ(Ended(agent), 0);
  std::istringstream lines(Log());
  for (std::string line; std::getline(lines, line);) {
    // Both texts must be on one line to count, so an error from another part of the agent does not
    // fail this test.
    EXPECT_FALSE(line.find(" E ") != std::string::npos && line.find("startNetworkChangeListener") != std::string::npos)
        << line;
  }
  umount2("/run", MNT_DETACH);
}

TEST_F(AgentProgramTest, RestartKeepsTheProcessAndReadsTheSettingsAgain) {
  const pid_t agent = StartServing();
  // Taken before anything is set, this is the state that the end of the test is compared with.
  EXPECT_EQ(Call("SendBeacon", "-").err.Text(), "SendBeacon: device is not enrolled");

  EnrollWithIntervals();
  std::filesystem::create_directories(configutil::ConfigDirectory());
  qentest::WriteFile(configutil::ConfigDirectory() + "/LogConfig.json",
                     R"({"logConfig": [{"exeName": "qenDuvoAgent", "configs": {"logLevel": 4}}]})");
  // The file is already in place, but the running agent has not logged the debug line. Its
  // presence after the restart can therefore be put down to the restart.
  EXPECT_FALSE(Logged("schedule initialize ++"));
  auto [reply, err] = Call("StartService", "restart");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(reply, "Restart service succeeded");

  // A restart inside the process keeps its pid. An agent that had ended and been replaced would
  // have another one.
  EXPECT_EQ(kill(agent, 0), 0) << "the same process";
  EXPECT_TRUE(Logged("schedule initialize ++")) << "the new log level and the enrolment took effect\n" << Log();
  EXPECT_EQ(Call("SendBeacon", "-").value, "Beacon queued successfully");

  // Once stopped, a restart does nothing but still answers.
  EXPECT_EQ(Call("StopService", "stop").value, "Stop service succeeded");
}

TEST_F(AgentProgramTest, StartUpReplacesAStaleSocketAndWritesTheDeviceId) {
  // A plain file stands in the way here, not even a socket, so binding to the path fails unless
  // the agent removes it first.
  qentest::WriteFile(commandsocket::SocketPath(), "left by a killed agent");

  StartServing();
  EXPECT_TRUE(std::filesystem::is_socket(commandsocket::SocketPath()));
  const std::string id = qentest::ReadFile("/etc/obrinth/deviceid");
  EXPECT_FALSE(id.empty());
  auto [stored, err] = databaseutil::ReadAs<std::string>(*Handle(DBTable::GenericData), "DeviceID");
  EXPECT_FALSE(err) << err.Text();
  // The file and the database row have to agree, or the device would be known by two ids.
  EXPECT_EQ(stored, id);
}

TEST_F(AgentProgramTest, EveryOperationAnswersOverTheSocket) {
  // reply decides how a case is checked: a set reply must match exactly with no error, and a null
  // one needs an error and an empty value. Errors are compared by their start, because some go on
  // with a cause that depends on the system.
  struct Case {
    const char* op;
    const char* arg;
    const char* reply;  // null when an error is expected
    const char* error;  // the error, or the start of it
  };
  // Enrolment is checked before the arguments: "group" and "tunnel /a" are well formed and still
  // get the enrolment error. The two remote support operations do not ask for it and fail at
  // connecting, as no application is listening. StartService restarts whatever its argument says,
  // even "stop".
  const Case notEnrolled[] = {
      {"StartService", "stop", "Restart service succeeded", ""},
      {"StartService", "", "Restart service succeeded", ""},
      {"SendBeacon", "-", nullptr, "SendBeacon: device is not enrolled"},
      {"SendSample", "all", nullptr, "SendSample: device is not enrolled"},
      {"SyncCommand", "", nullptr, "SyncCommand: device is not enrolled"},
      {"SyncSensor", "", nullptr, "SyncSensor: device is not enrolled"},
      {"SyncDSMClient", "", nullptr, "SyncDSMClient: device is not enrolled"},
      {"UpgradeDuvo", "", nullptr, "UpgradeDuvo: device is not enrolled"},
      {"RetrieveHMAC", "group", nullptr, "RetrieveHMAC: device is not enrolled"},
      {"RegisterCertSampling", "tunnel /a", nullptr, "RegisterCertSampling: device is not enrolled"},
      {"DeregisterCertSampling", "tunnel", nullptr, "DeregisterCertSampling: device is not enrolled"},
      {"UnregisterTandro", "", nullptr, "UnregisterWithTandro: qenTandro.Unregister: open: connecting: "},
      {"RegisterTandro", "", nullptr,
       "RegisterTandro: GetRegistrationInfo: qenTandro.GetRegistrationInfo: open: connecting: "},
  };
  // The order counts. The restart comes first, so the operations after it meet an agent started
  // with the enrolment settings. "Network" is refused because names are matched by case. "
  // tunnel\t/a  /b " splits at any run of blanks into a name and two paths, while a name without a
  // path is an error. Removing "never", which was not registered, still succeeds.
  const Case enrolled[] = {
      {"StartService", "stop", "Restart service succeeded", ""},
      {"SendBeacon", "-", "Beacon queued successfully", ""},
      {"SendSample", "network", "network sample queued successfully", ""},
      {"SendSample", "system", "system sample queued successfully", ""},
      {"SendSample", "Network", nullptr, "SendSample: invalid argument: Network"},
      {"SyncCommand", "", "sync command initiated", ""},
      {"SyncSensor", "", "sync sensor initiated", ""},
      {"SyncSensor", "v1  v2", "sync sensor initiated", ""},
      {"SyncDSMClient", "", "sync dsm client initiated", ""},
      {"UpgradeDuvo", "", "upgrade check initiated", ""},
      {"RetrieveHMAC", "", nullptr, "RetrieveHMAC: empty arguments"},
      {"RetrieveHMAC", "group", nullptr, "RetrieveHMAC: retrieveHMACFromServer: "},
      {"RegisterCertSampling", "tunnel", nullptr, "RegisterCertSampling: invalid argument(s)"},
      {"RegisterCertSampling", " tunnel\t/a  /b ", "successfully registered for certificate sampling", ""},
      {"DeregisterCertSampling", "", nullptr, "DeregisterCertSampling: invalid argument(s)"},
      {"DeregisterCertSampling", "never", "successfully deregistered from certificate sampling", ""},
      {"UnregisterTandro", "", nullptr, "UnregisterWithTandro: qenTandro.Unregister: open: connecting: "},
      {"RegisterTandro", "", nullptr,
       "RegisterTandro: GetRegistrationInfo: qenTandro.GetRegistrationInfo: open: connecting: "},
  };
  // Generic, so one check takes both tables although their lengths differ.
  auto check = [](const auto& cases, const char* state) {
    for (const auto& c : cases) {
      auto [reply, err] = Call(c.op, c.arg);
      // Names the state, operation and argument in every message, since all cases fail at the same
      // few lines.
      const std::string what = fmt::format("{} {}(\"{}\")", state, c.op, c.arg);
      if (c.reply != nullptr) {
        EXPECT_FALSE(err) << what << ": " << err.Text();
        EXPECT_EQ(reply, c.reply) << what;
      } else {
        EXPECT_TRUE(err.Text().starts_with(c.error)) << what << ": " << err.Text();
        EXPECT_EQ(reply, "") << what;
      }
    }
  };
  StartServing();
  check(notEnrolled, "not enrolled");
  EnrollWithIntervals();
  check(enrolled, "enrolled");
  auto [paths, err] = databaseutil::ReadAs<std::string>(*Handle(DBTable::GenericData), "NonDuvoCertPaths");
  // Only "tunnel" was registered, with its paths in the order given; the calls that failed and the
  // removal of "never" left no trace in the row.
  EXPECT_EQ(paths, R"({"Paths":{"tunnel":["/a","/b"]}})") << err.Text();

  Setting("SKService.BeaconIntervalSec", "0");
  // The zero is noticed without a restart, so the interval is read again when a beacon is asked
  // for. The beacon queued earlier does not hide the error.
  EXPECT_EQ(Call("SendBeacon", "-").err.Text(), "SendBeacon: scheduler.AddJob: qen_beacon: invalid interval");
  EXPECT_EQ(Call("DeregisterCertSampling", "tunnel").value, "successfully deregistered from certificate sampling");
  EXPECT_TRUE(databaseutil::ReadAs<std::string>(*Handle(DBTable::GenericData), "NonDuvoCertPaths").err)
      << "the last name's removal removes the row";
  EXPECT_EQ(Call("StopService", "").value, "Stop service succeeded");
}

TEST_F(AgentProgramTest, RemoteSupportOperationsAnswerFromTheApplication) {
  using namespace tandrotest;
  using nlohmann::json;
  // Both values are in place before the agent starts. "h" comes back in the register request
  // checked at the end.
  Setting("ThirdPartyRemoteManagementHostName", "h");
  Setting("ThirdPartyRemoteManagementEnvironmentName", "e");
  // The application runs as the agent's own effective user, the only one it talks to.
  const TandroApp app(json::array({Status(0), Status(0),                                         // unregistered
                                   Status(0), Status(2),                                         // refused
                                   Status(0), Info("https://rs", true),                          // registered
                                   Status(0), Info("", false), Status(0), Status(0),             // registers
                                   Status(0), Info("https://rs", true, "e")}),
                      {.uid = account_->pw_uid, .gid = account_->pw_gid});
  ASSERT_TRUE(app.Listening());
  StartServing();

  // The prepared answers are used up in order, two for each exchange: one for connection.bind and
  // one for the action itself. The calls below must therefore keep the order of the list above.
  EXPECT_EQ(Call("UnregisterTandro", "").value, "Successfully Unregistered Corvane Tandro!");
  // The second unregister gets status 2 from the application, which comes back as the "Failed" at
  // the end of the error.
  EXPECT_EQ(Call("UnregisterTandro", "").err.Text(),
            "UnregisterWithTandro: qenTandro.Unregister: getStatus: unregister: Failed");
  auto [registered, err] = Call("RegisterTandro", "");
  EXPECT_FALSE(err) << err.Text();
  // A successful registration has an empty reply, so only the missing error shows that it worked.
  EXPECT_EQ(registered, "");
  // The first call found the device registered and stopped after one enrollmentinfo. This one is
  // told it is not, so it sends register and then asks for enrollmentinfo once more to see the
  // result.
  auto [registering, registerErr] = Call("RegisterTandro", "");
  EXPECT_FALSE(registerErr) << registerErr.Text();
  EXPECT_EQ(registering, "");
  std::vector<std::string> actions;
  for (const std::string& payload : app.Payloads()) actions.push_back(json::parse(payload).value("action", ""));
  // Twelve actions for twelve prepared answers: every request opens with its own connection.bind,
  // and register appears once, from the second RegisterTandro call alone.
  EXPECT_EQ(actions, (std::vector<std::string>{"connection.bind", "unregister", "connection.bind", "unregister",
                                               "connection.bind", "enrollmentinfo", "connection.bind",
                                               "enrollmentinfo", "connection.bind", "register", "connection.bind",
                                               "enrollmentinfo"}));
  // Counted from zero, payload 9 is the register request in the list above, and it carries the
  // host name from the settings.
  EXPECT_NE(app.Payloads().at(9).find(R"("device.register.server":"h")"), std::string::npos);
}

}  // namespace
}  // namespace agent
