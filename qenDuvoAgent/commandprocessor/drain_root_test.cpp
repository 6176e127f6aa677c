/*
 * Runs SyncCommands against a test server with a prepared command queue and checks what a drain is
 * expected to leave behind: the fetch bodies, the programs started, the log and the stored values.
 * The fixture sets up the device first, then the queue, then scripts that stand in for the real
 * programs and append to one record file. Tests fill the queue, call Drain() on their own thread
 * and read the results afterwards. Started() polls the record, since a program may outlive the
 * drain that started it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/cryptoutil/aes.h"
#include "commonUtils/httputil/testpauses.h"
#include "commonUtils/processutil/lookpath.h"
#include "datainterface/paths.h"
#include "datainterface/secret.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/commandprocessor/commandprocessor.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/commandsocket/server.h"
#include "commonUtils/processutil/privileges.h"
#include "tests/mgmtserver/commandqueue.h"
#include "tests/standins/tandro/tandro_app.h"
#include "tests/support/enrolled_device.h"
#include "tests/support/startable.h"

namespace {

constexpr char kCommandsPath[] = "/DeviceServices/Commands";

// The fetch body expected after a command, with the same spacing as composeRequest, because whole
// strings are compared. Ack("u2", 2) reports u2 as failed; 1 stands for success and 0 for no
// status.
std::string Ack(const std::string& uuid, int status) {
  return R"({"deviceid":"DEV-0A1B", "uuid":")" + uuid + R"(", "status":)" + std::to_string(status) + "}";
}
// A fetch with no outcome to report: the first of a drain, or one that follows a command left
// without a uuid.
const std::string kFirst = R"({"deviceid":"DEV-0A1B"})";

// An enrolled device whose programs started after a drain are recording stand-ins: the tool
// in the installation's bin folder, and reboot, loginctl and who first on the search path.
class DrainTest : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before anything is built on the device.
    if (IsSkipped() || HasFatalFailure()) return;
    queue_.Serve(Server(), kCommandsPath, kSigningKey);
    std::filesystem::create_directories(configutil::BinDirectory());
    StandIn((std::filesystem::path(configutil::BinDirectory()) / "qenDuvoUtil").string(), "qenDuvoUtil");
    for (const char* name : {"reboot", "loginctl", "who"}) StandIn(standIns_ / name, name);
    path_ = std::make_unique<datainterface::testing::PathPrefix>(standIns_.Path().string());
    // Never reach the machine's own programs.
    ASSERT_EQ(processutil::LookPath("reboot").value, standIns_ / "reboot");
    ASSERT_EQ(processutil::LookPath("loginctl").value, standIns_ / "loginctl");
  }

  // A program that appends its name, user id and arguments to one record.
  void StandIn(const std::string& path, const std::string& name) {
    // The user id and arguments are filled in when the script runs, not here. Without arguments a
    // blank still follows the id, hence "reboot 0 " in the expected record. Appending lets several
    // programs share the file.
    qentest::WriteFile(path, "#!/bin/bash\necho \"" + name + " $(id -u) $*\" >>'" + record_ / "started" + "'\n");
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }

  // The record once it holds `lines` lines, or as it is after a bounded wait.
  std::vector<std::string> Started(size_t lines) {
    std::vector<std::string> entries;
    // Up to 500 tries with 10 ms between them, so about five seconds at most. The file is read
    // from its start each time, which is why the entries are cleared first.
    for (int i = 0; i < 500; ++i) {
      entries.clear();
      if (std::filesystem::exists(record_ / "started")) {
        std::istringstream text(qentest::ReadFile(record_ / "started"));
        for (std::string line; std::getline(text, line);) entries.push_back(line);
      }
      if (entries.size() >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Programs that overlap may write in any order, so the entries are sorted to compare them. The
    // order of the starts has to be checked from the log.
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  errorutil::Error Drain() { return commandprocessor::SyncCommands(syncLock_); }

  mgmtserver::CommandQueue queue_;
  qentest::TempDir standIns_;
  qentest::TempDir record_;
  // Declared after standIns_ and so destroyed before it, while the folder object still exists.
  std::unique_ptr<datainterface::testing::PathPrefix> path_;
  // The test must not hold this when it calls Drain(): SyncCommands locks it, and a std::mutex
  // cannot be locked twice by one thread.
  std::mutex syncLock_;
};

// The agent's own command socket, answering "SyncSensor" and keeping its arguments.
class AgentSocket {
 public:
  AgentSocket() : server_({}) {
    std::filesystem::create_directories(configutil::IPCDirectory());
    commandsocket::Service service{"APICommand", {}};
    // Called from the serving side while the test thread may be in Args(), so both take the mutex.
    service.operations["SyncSensor"] = [this](const std::string& arg, std::string& reply) {
      const std::lock_guard lock(mutex_);
      args_.push_back(arg);
      reply = "Sensor sync queued";
      return errorutil::Error();
    };
    // Registering and listening come before the thread starts, so the socket is ready once the
    // constructor returns.
    EXPECT_FALSE(server_.Register(std::move(service)));
    EXPECT_FALSE(server_.Listen(commandsocket::SocketPath()));
    loop_ = std::jthread([this] { (void)server_.Serve(); });
  }
  ~AgentSocket() {
    // Closing comes first so that Serve can return; join waits until it has.
    server_.Close();
    loop_.join();
  }
  std::vector<std::string> Args() {
    const std::lock_guard lock(mutex_);
    return args_;
  }

 private:
  commandsocket::Server server_;
  std::mutex mutex_;
  std::vector<std::string> args_;
  std::jthread loop_;
};

TEST_F(DrainTest, AcknowledgesEachCommandAndStartsThePendingProgramsInOrder) {
  AgentSocket socket;
  // Ten commands with mixed outcomes. The body of u4 has no uuid, which drops the one from the
  // header. u5 has job id 5, above 0, so its body is kept as a file and its uuid is the header's.
  queue_.Add(94, "u1", R"({"uuid":"u1","CurrentUser":"alice","CurrentLocationGroup":"570"})")
      .Add(94, "u2", R"({"uuid":"u2","CurrentUser":"","CurrentLocationGroup":"570"})")  // fails: no user
      .Add(99, "u3", R"({"uuid":"u3"})")                                                // unknown type
      .Add(32, "u4", "{}")                                      // no uuid in the body: not acknowledged
      .Add({200, {{"x-sk-command-type", "8"}, {"x-sk-command-uuid", "u5"}, {"x-sk-command-jobid", "5"}},
            "kept as it came, not parsed"})
      .Add(42, "u6", R"({"uuid":"u6"})")
      .Add(143, "u7", R"({"uuid":"u7","VersionUuids":["v1","v2"]})")
      .Add(143, "u8", R"({"uuid":"u8"})")
      .Add(2, "u9", R"({"uuid":"u9"})")
      .Add(15, "u10", R"({"uuid":"u10"})");
  Data("CurrentUser", "");  // made at enrollment
  Data("CurrentGroupID", "");
  datainterface::testing::LogCapture log;

  ASSERT_FALSE(Drain());  // an empty queue ends the drain without an error

  // Each request reports the command before it, so ten commands make eleven requests, the last of
  // which finds the queue empty. The fifth is bare because u4 lost its uuid, and u3 reports 0
  // because its type is unknown.
  EXPECT_EQ(queue_.Requests(), (std::vector<std::string>{kFirst, Ack("u1", 1), Ack("u2", 2), Ack("u3", 0), kFirst,
                                                          Ack("u5", 2), Ack("u6", 1), Ack("u7", 1), Ack("u8", 1),
                                                          Ack("u9", 1), Ack("u10", 1)}));
  // The version ids are joined with a blank. A command without ids still makes the call, with an
  // empty argument.
  EXPECT_EQ(socket.Args(), (std::vector<std::string>{"v1 v2", ""}));
  auto data = Handle(databaseutil::DBTable::GenericData);
  // These are the values of u1: u2 names no user, so it must fail before it stores anything.
  EXPECT_EQ(databaseutil::ReadAs<std::string>(*data, "CurrentUser").value, "alice");
  EXPECT_EQ(databaseutil::ReadAs<std::string>(*data, "CurrentGroupID").value, "570");
  EXPECT_EQ(databaseutil::ReadAs<std::string>(*data, "DeviceWipeStatus").value, "1");
  const auto bodies = std::filesystem::directory_iterator(datainterface::GetCacheDir() + "/Commands");
  std::vector<std::string> files;
  for (const auto& entry : bodies) files.push_back(qentest::ReadFile(entry.path()));
  // Just the body of u5 may remain; the commands with JSON bodies leave no file.
  EXPECT_EQ(files, std::vector<std::string>{"kept as it came, not parsed"});

  // Uninstall, then the sessions locked and the wipe, then one reboot for both requests.
  std::vector<std::string> order;
  // The log keeps the order in which this process started things, which the sorted record cannot
  // show.
  for (const std::string& entry : log.Entries()) {
    if (entry.starts_with("D Process.Start: ") || entry.starts_with("I core.Reboot") ||
        entry.starts_with("I lockLoginSessions")) {
      order.push_back(entry);
    }
  }
  const std::string tool = (std::filesystem::path(configutil::BinDirectory()) / "qenDuvoUtil").string();
  // This is not the order of arrival: the restarts were queued fourth and sixth, the wipe ninth
  // and the uninstall tenth. The pending work is expected to wait for the end of the queue, with
  // the reboot last so that it cannot cut off the rest.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "D Process.Start: " + tool + ", Detached: false",
                       "I lockLoginSessions: successfully logged out all user sessions",
                       "D Process.Start: " + tool + ", Detached: true",
                       "I core.Reboot: Initiating reboot",
                       "D Process.Start: " + standIns_ / "reboot" + ", Detached: false",
                   }));
  // The 0 after each name is the user id of root, under which the programs must run.
  EXPECT_EQ(Started(5), (std::vector<std::string>{"loginctl 0 lock-sessions", "qenDuvoUtil 0 devicewipe",
                                                  "qenDuvoUtil 0 uninstall", "reboot 0 ", "who 0 -u"}));

  // Each request led to one action: a drain of an empty queue starts nothing.
  ASSERT_FALSE(Drain());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrong start to show
  // Five entries are there already, so Started returns at once; without the pause above a late
  // sixth would go unseen.
  EXPECT_EQ(Started(5).size(), 5u);
}

TEST_F(DrainTest, RemoteSupportCommandsRegisterThenConnect) {
  QEN_REQUIRE_STARTABLE_PROGRAMS();  // the application's stand-in
  using namespace tandrotest;
  processutil::InitPrivileges();
  ServeEvents();
  const std::string settings =
      R"({"ThirdPartyRemoteManagementHostName":"rs.example","ThirdPartyRemoteManagementEnvironmentName":"prod"})";
  // The settings are JSON text inside a JSON string, so dump() is used to escape their quotes.
  queue_.Add(129, "r1", nlohmann::json{{"uuid", "r1"}, {"payload", settings}}.dump())
      .Add(128, "r2", R"({"uuid":"r2"})");
  // 129: not registered, so registered at once; 128: registered, so connected.
  const TandroApp app(nlohmann::json::array({Status(0), Info("", false), Status(0), Status(0), Status(0),
                                             Info("https://rs.example", true, "prod"), Status(0), Status(0)}));

  // The application's eight replies answer the eight frames below in turn. The second, Info with
  // false, leads to the registration, and the sixth, Info with true, leads to the connect.
  ASSERT_FALSE(Drain());

  EXPECT_EQ(queue_.Requests(), (std::vector<std::string>{kFirst, Ack("r1", 1), Ack("r2", 1)}));
  const std::string bind = Frame(
      R"({"sequence-number":1,"reference-sequence-number":1,"action":"connection.bind",)"
      R"("data-type":"Kestrune.Application.Communication.Models.Bind","data":{"service":"EMM_SERVICE"}})");
  // The frame that follows a bind. Numbering starts again with each bind, so its sequence number
  // is 2 every time.
  const auto second = [](const std::string& action) {
    return Frame(R"({"sequence-number":2,"reference-sequence-number":2,"action":")" + action + R"(","data":null})");
  };
  // The tenant id is the environment name from the payload of r1, the server is its host name, and
  // the emmid is the device id.
  const std::string registration = Frame(
      R"({"sequence-number":2,"reference-sequence-number":2,"action":"register",)"
      R"("data-type":"Kestrune.Application.Communication.Models.RegistrationRequest",)"
      R"("data":{"device.register.identifiers.tenantid":"prod","device.register.identifiers.emmid":"DEV-0A1B",)"
      R"("device.register.server":"rs.example","DeviceOwnership":0,"EnrollmentId":"","EnrollmentPin":""}})");
  // Four pairs of a bind and an action: r1 accounts for the first two, r2 for the last two.
  EXPECT_EQ(app.Frames(), (std::vector<std::string>{bind, second("enrollmentinfo"), bind, registration, bind,
                                                    second("enrollmentinfo"), bind, second("connect")}));
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "867 Successfully Registered Corvane Tandro with host: rs.example and prod.",
                          "867 Connection to Corvane Tandro app is successful.",
                      }));
  auto settingsTable = Handle(databaseutil::DBTable::AgentSettings);
  EXPECT_EQ(databaseutil::ReadAs<std::string>(*settingsTable, "ThirdPartyRemoteManagementHostName").value,
            "rs.example");
  EXPECT_EQ(databaseutil::ReadAs<std::string>(*settingsTable, "ThirdPartyRemoteManagementEnvironmentName").value,
            "prod");
}

TEST_F(DrainTest, UnauthorisedFetchEndsTheDrainWithAnUninstall) {
  // The 401 reply also carries a type and a body that could pass for a command, so the test shows
  // that the HTTP status is to be judged first.
  queue_.Add(5, "a1", R"({"uuid":"a1"})")
      .Add({401, {{"x-sk-command-type", "7"}}, R"({"type":"7"})"})
      .Add(32, "never", "{}");
  const errorutil::Error err = Drain();
  // The last failed command's error: this device has no sample endpoint to send the app list to.
  EXPECT_THAT(err.Text(), testing::StartsWith(
                              "commandprocessor.SyncCommands: processCommand: sampler.CollectAndTransmitSample: "));
  // The second request, which reports a1, is the one answered with 401. No third may follow, so
  // the restart stays queued.
  EXPECT_EQ(queue_.Requests(), (std::vector<std::string>{kFirst, Ack("a1", 2)}));
  EXPECT_EQ(Started(1), std::vector<std::string>{"qenDuvoUtil 0 uninstall"});
}

TEST_F(DrainTest, AnUnreadableSigningKeySendsNothingAndTheNextDrainGoesThrough) {
  // The token has to be concealed while the device key is still in place, because reading it back
  // later depends on that key.
  Setting("AuthenticationToken", datainterface::ConcealSecret(kSigningKey).value);
  queue_.Add(94, "k1", R"({"uuid":"k1","CurrentUser":"alice","CurrentLocationGroup":"570"})");
  Data("CurrentUser", "");
  Data("CurrentGroupID", "");
  const std::filesystem::path deviceKey = cryptoutil::DeviceKeyPath();
  const std::filesystem::path aside = deviceKey.string() + ".aside";
  std::filesystem::rename(deviceKey, aside);  // the stored token cannot be decrypted

  {
    datainterface::testing::LogCapture log;
    const errorutil::Error err = Drain();
    EXPECT_THAT(err.Text(), testing::StartsWith("commandprocessor.SyncCommands: fetchCommand: httputil.Post: "
                                                "processRequest: signing the request: getHmacKey: "));
    EXPECT_TRUE(Server().Requests().empty());  // not sent with an empty key
    // A failure to sign on the device must not be taken for the server's 401, which would start an
    // uninstall.
    EXPECT_FALSE(log.Has("I fetchCommand: Http status 401 received")) << log.Text();
    EXPECT_FALSE(log.Has("D Process.Start: ")) << log.Text();
    // The command was never fetched, so the next drain can still run it.
    EXPECT_EQ(queue_.Left(), 1u);
  }

  std::filesystem::rename(aside, deviceKey);
  datainterface::testing::LogCapture log;
  ASSERT_FALSE(Drain());
  // The first request is bare: the failed drain left no outcome to report.
  EXPECT_EQ(queue_.Requests(), (std::vector<std::string>{kFirst, Ack("k1", 1)}));
  EXPECT_EQ(databaseutil::ReadAs<std::string>(*Handle(databaseutil::DBTable::GenericData), "CurrentUser").value,
            "alice");
  EXPECT_FALSE(log.Has("D Process.Start: ")) << log.Text();
}

TEST_F(DrainTest, FetchOutcomesThatEndTheDrain) {
  struct Case {
    const char* name;
    mgmtserver::QueuedReply reply;
    const char* err;  // the start of the drain's error; "" for none
  };
  // A type in the body cannot make up for a missing or unreadable header: both rows expect
  // "unknown command type" although the body says "32". With a good header the body must still
  // decode, and a type given as a JSON number does not. The first row ends the drain quietly
  // despite its status of 500.
  const Case cases[] = {
      {"server error with an empty body", {500, {}, ""}, ""},
      {"type only in the body", {200, {}, R"({"type":"32","uuid":"x"})"},
       "commandprocessor.SyncCommands: fetchCommand: unknown command type"},
      {"type header not a number", {200, {{"x-sk-command-type", "restart"}}, R"({"type":"32"})"},
       "commandprocessor.SyncCommands: fetchCommand: unknown command type"},
      {"type as a JSON number", {200, {{"x-sk-command-type", "32"}}, R"({"type":32})"},
       "commandprocessor.SyncCommands: fetchCommand: parseResponse: decoding the JSON"},
      {"body not JSON", {200, {{"x-sk-command-type", "32"}}, "<html>"},
       "commandprocessor.SyncCommands: fetchCommand: parseResponse: decoding the JSON"},
  };
  for (const Case& c : cases) {
    // The restart queued behind each reply is the probe: if one command is left afterwards, the
    // drain stopped at the reply under test.
    queue_.Add(c.reply).Add(32, "after", "{}");
    const errorutil::Error err = Drain();
    // Compares just the leading part, as long as c.err, because the decoding errors go on with
    // details.
    EXPECT_EQ(err.Text().substr(0, std::string(c.err).size()), c.err) << c.name << ": " << err.Text();
    EXPECT_EQ(queue_.Left(), 1u) << c.name;  // nothing fetched after it
    (void)Drain();  // takes the leftover restart, so the next case starts clean
  }

  // Done after the table, whose rows need the real server. From here the agent is pointed at a
  // closed port, so the fetch cannot connect.
  Setting("Beacon.Server", "127.0.0.1:" + std::to_string(mgmtserver::ClosedPort()));
  // Has to exist before the drain so that it can note the pauses, which are then counted against
  // kNetworkProbes.
  const httputil::NotedProbePauses pauses;
  const errorutil::Error err = Drain();
  EXPECT_TRUE(err.Text().starts_with("commandprocessor.SyncCommands: fetchCommand: ")) << err.Text();
  EXPECT_EQ(pauses.Pauses().size(), size_t{httputil::kNetworkProbes});  // the fetch waited for the network
}

}  // namespace
