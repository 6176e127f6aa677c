// The remote-support commands on an enrolled device: the application's stand-in on its
// fallback socket, the server stand-in receiving the device events.
#include <gtest/gtest.h>

#include "commonUtils/processutil/privileges.h"
#include "commonUtils/tandroutil/tandroutil.h"
#include "databaseutil/store.h"
#include "databaseutil/store_fixture.h"
#include "tests/standins/tandro/tandro_app.h"
#include "tests/support/enrolled_device.h"
#include "tests/support/startable.h"

namespace tandroutil {
namespace {

using namespace tandrotest;
using nlohmann::json;

// Written out again because the constants in tandroutil.cpp are private to that file. A changed
// key there makes these tests fail.
constexpr char kHostKey[] = "ThirdPartyRemoteManagementHostName";
constexpr char kEnvironmentKey[] = "ThirdPartyRemoteManagementEnvironmentName";
// Events() gives an event as its number, a space and its text, hence the leading 867.
const std::string kRegistered = "867 Successfully Registered Corvane Tandro with host: h and e.";
const std::string kNotRegistered = "867 Corvane Tandro is not registered. So, trying to register it for first time.";

// The answers of one operation: the binding accepted, then `answer`.
json Bound(const json& answer) { return json::array({Status(0), answer}); }

// Joins the operations into one flat list of answers: Script({Bound(a), Bound(b)}) gives
// Status(0), a, Status(0), b. Each operation thus uses up two answers, one for its bind and one
// for its request.
json Script(std::initializer_list<json> operations) {
  json script = json::array();
  for (const json& operation : operations) script.insert(script.end(), operation.begin(), operation.end());
  return script;
}

class RemoteSupport : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    // A skip or a fatal failure in the base SetUp leaves only that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    QEN_REQUIRE_STARTABLE_PROGRAMS();  // the application's stand-in
    processutil::InitPrivileges();
    ServeEvents();
  }
  // The request actions the application received, binds left out.
  static std::vector<std::string> Requests(const TandroApp& app) {
    std::vector<std::string> actions;
    for (const std::string& payload : app.Payloads()) {
      // A payload without an action is kept as an empty text, so an unexpected message still
      // breaks the comparison with the expected list.
      const std::string action = json::parse(payload).value("action", "");
      if (action != "connection.bind") actions.push_back(action);
    }
    return actions;
  }
  // The error of the read is dropped, so a name that was not stored comes back as an empty text.
  static std::string Stored(const std::string& key) {
    return databaseutil::ReadAs<std::string>(*Handle(databaseutil::DBTable::AgentSettings), key).value;
  }
};

TEST_F(RemoteSupport, RegisterCommandOnAnUnregisteredDeviceRegistersAndStoresTheNames) {
  const TandroApp app(Script({Bound(Info("", false)), Bound(Status(0))}));
  // An empty error converts to false, so ASSERT_FALSE means that the command succeeded. The extra
  // key "x" shows that unknown settings are ignored.
  ASSERT_FALSE(handleRegisterRemoteManagementCmd(
      R"({"ThirdPartyRemoteManagementHostName":"h","ThirdPartyRemoteManagementEnvironmentName":"e","x":1})"));
  EXPECT_EQ(Requests(app), (std::vector<std::string>{"enrollmentinfo", "register"}));
  // Binds count here, unlike in Requests: the payloads are bind, enrollmentinfo, bind, register,
  // so the register request is at index 3.
  EXPECT_EQ(json::parse(app.Payloads().at(3))["data"],
            json::parse(R"({"device.register.identifiers.tenantid":"e","device.register.identifiers.emmid":"DEV-0A1B",
                            "device.register.server":"h","DeviceOwnership":0,"EnrollmentId":"","EnrollmentPin":""})"));
  EXPECT_EQ(Events(), std::vector<std::string>{kRegistered});
  EXPECT_EQ(Stored(kHostKey), "h");
  EXPECT_EQ(Stored(kEnvironmentKey), "e");
}

TEST_F(RemoteSupport, RegisterCommandUnregistersARegisteredDeviceFirstWhateverThatGives) {
  // Status 2 refuses the unregistration and 0 accepts it; the command must succeed and send the
  // same three requests in both rounds.
  for (const int unregistered : {2, 0}) {
    // A new application for each round starts with a fresh script and an empty record of requests.
    const TandroApp app(Script({Bound(Info("https://old", true)), Bound(Status(unregistered)), Bound(Status(0))}));
    ASSERT_FALSE(handleRegisterRemoteManagementCmd(
        R"({"ThirdPartyRemoteManagementHostName":"h","ThirdPartyRemoteManagementEnvironmentName":"e"})"));
    EXPECT_EQ(Requests(app), (std::vector<std::string>{"enrollmentinfo", "unregister", "register"}));
  }
  // The events of both rounds add up, so the list holds the refused round's two first and then the
  // accepted round's two.
  EXPECT_EQ(Events(), (std::vector<std::string>{"867 Failed to Unregister Corvane Tandro.", kRegistered,
                                                "867 Successfully Unregistered Corvane Tandro!", kRegistered}));
}

TEST_F(RemoteSupport, RegisterCommandRefusesSettingsWithoutBothNamesBeforeAnyFrame) {
  // The application is there but has no answers to give. Its empty list of frames at the end shows
  // that the payload was refused before any contact, and not because nothing was listening.
  const TandroApp app(json::array());
  // An empty name, a missing one and a number all become an empty text in the command, so all
  // three end in the same error, which quotes the payload.
  for (const std::string payload : {
           R"({"ThirdPartyRemoteManagementHostName":"","ThirdPartyRemoteManagementEnvironmentName":"e"})",
           R"({"ThirdPartyRemoteManagementHostName":"h"})",
           R"({"ThirdPartyRemoteManagementHostName":7,"ThirdPartyRemoteManagementEnvironmentName":"e"})",
       }) {
    EXPECT_EQ(handleRegisterRemoteManagementCmd(payload).Text(),
              "handleRegisterRemoteManagementCmd: invalid remote management settings found: " + payload);
  }
  EXPECT_EQ(handleRegisterRemoteManagementCmd("{not json").Text(),
            "handleRegisterRemoteManagementCmd: decoding the JSON: invalid JSON");
  // "[]" is valid JSON, so it passes the parser and is refused by the separate check for an
  // object.
  EXPECT_EQ(handleRegisterRemoteManagementCmd("[]").Text(),
            "handleRegisterRemoteManagementCmd: decoding the JSON: not a JSON object");
  EXPECT_TRUE(app.Frames().empty());
  EXPECT_TRUE(Events().empty());
}

TEST_F(RemoteSupport, RegisterCommandReportsAFailedRegistrationAndStoresNothing) {
  // The status query succeeds and the register request is refused, so the command stops between
  // sending the failure event and storing the names.
  const TandroApp app(Script({Bound(Info("", false)), Bound(Status(2))}));
  EXPECT_EQ(handleRegisterRemoteManagementCmd(
                R"({"ThirdPartyRemoteManagementHostName":"h","ThirdPartyRemoteManagementEnvironmentName":"e"})")
                .Text(),
            "handleRegisterRemoteManagementCmd: RegisterWithTandro: qenTandro.Register: getStatus: register: Failed");
  EXPECT_EQ(Events(), std::vector<std::string>{"867 Failed to Register Corvane Tandro with host: h and e."});
  EXPECT_EQ(Stored(kHostKey), "");
}

TEST_F(RemoteSupport, WithoutTheApplicationTheCommandsFailBeforeAnyEvent) {
  // No application is started in this test, so the first query already fails to connect. Only the
  // start of the text is compared, as the rest is the reason for the failed connection.
  EXPECT_TRUE(handleRegisterRemoteManagementCmd(
                  R"({"ThirdPartyRemoteManagementHostName":"h","ThirdPartyRemoteManagementEnvironmentName":"e"})")
                  .Text()
                  .starts_with("handleRegisterRemoteManagementCmd: GetRegistrationInfo: qenTandro.GetRegistrationInfo: "
                               "open: connecting: "));
  // The start command sends its "not registered" event only after a successful query, so here
  // there is no event at all.
  EXPECT_TRUE(handleStartRemoteManagement().Text().starts_with(
      "handleStartRemoteManagement: GetRegistrationInfo: qenTandro.GetRegistrationInfo: open: connecting: "));
  EXPECT_TRUE(UnregisterWithTandro().Text().starts_with("UnregisterWithTandro: qenTandro.Unregister: open: "));
  EXPECT_TRUE(Events().empty());
}

TEST_F(RemoteSupport, StartCommandOnARegisteredDeviceOnlyConnects) {
  // The server URL in the first answer makes the command skip registration, and the script holds
  // no answer for a register request.
  const TandroApp app(Script({Bound(Info("https://rs", true)), Bound(Status(0))}));
  ASSERT_FALSE(handleStartRemoteManagement());
  EXPECT_EQ(Requests(app), (std::vector<std::string>{"enrollmentinfo", "connect"}));
  EXPECT_EQ(Events(), std::vector<std::string>{"867 Connection to Corvane Tandro app is successful."});
}

TEST_F(RemoteSupport, StartCommandRegistersWithTheStoredNamesFirst) {
  // Each script holds the answers up to the step that ends the command. "connect refused" runs
  // four operations, namely enrollment, register, enrollment and connect, and so needs eight
  // answers.
  const struct {
    const char* name;
    bool stored;
    json script;
    std::string err;
    std::vector<std::string> events;
  } cases[] = {
      {"nothing stored", false, Bound(Info("", false)),
       "handleStartRemoteManagement: FetchTandroInfo: dbHandler.Read: no rows in result set", {kNotRegistered}},
      {"accepted but not enrolled afterwards", true,
       Script({Bound(Info("", false)), Bound(Status(0)), Bound(Info("", false))}),
       "handleStartRemoteManagement: the device is not registered with tandro",
       {kNotRegistered, "867 Failed to Register Corvane Tandro with host: h and e."}},
      {"connect refused", true,
       Script({Bound(Info("", false)), Bound(Status(0)), Bound(Info("https://rs", true)), Bound(Status(2))}),
       "handleStartRemoteManagement: qenTandro.Connect: getStatus: connect: Failed",
       {kNotRegistered, kRegistered, "867 Received failure response while connecting to Corvane Tandro."}},
  };
  for (const auto& c : cases) {
    // Removes what an earlier case may have stored. The host alone is enough, because reading the
    // pair fails when one of its rows is missing.
    ASSERT_FALSE(Handle(databaseutil::DBTable::AgentSettings)->Delete(kHostKey));
    if (c.stored) {
      ASSERT_FALSE(StoreTandroInfo("h", "e"));
    }
    // Events pile up over the cases, so the count taken before the command marks where this case's
    // own events begin.
    const size_t before = Events().size();
    const TandroApp app(c.script);
    EXPECT_EQ(handleStartRemoteManagement().Text(), c.err) << c.name;
    const std::vector<std::string> all = Events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.events)
        << c.name;
  }
}

TEST_F(RemoteSupport, AFailedWriteOfTheNamesKeepsTheOldOnes) {
  ASSERT_FALSE(StoreTandroInfo("h1", "e1"));
  const std::string store = databaseutil::ProcessStore().Path();
  // The triggers refuse only the environment's row, on insert and on update alike, so the write
  // fails whichever of the two the store ends up doing. The host's row passes. ABORT undoes just
  // the refused statement, which keeps the old value.
  databaseutil::Sqlite3(store, {"CREATE TRIGGER refuse_insert BEFORE INSERT ON AgentSettings "
                                "WHEN NEW.Name = 'ThirdPartyRemoteManagementEnvironmentName' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                "CREATE TRIGGER refuse_update BEFORE UPDATE ON AgentSettings "
                                "WHEN NEW.Name = 'ThirdPartyRemoteManagementEnvironmentName' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END;"});
  const errorutil::Error err = StoreTandroInfo("h2", "e2");
  // Dropped before the checks, so that a failing expectation cannot leave the triggers behind in
  // the store.
  databaseutil::Sqlite3(store, {"DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;"});
  EXPECT_TRUE(err.Text().starts_with("StoreTandroInfo: ")) << err.Text();
  auto [host, environment, fetchErr] = FetchTandroInfo();
  EXPECT_FALSE(fetchErr) << fetchErr.Text();
  // Each name is its own write: the host had already changed to h2 when the environment was
  // refused, so e1 stays beside it.
  EXPECT_EQ(host, "h2");
  EXPECT_EQ(environment, "e1");
}

}  // namespace
}  // namespace tandroutil
