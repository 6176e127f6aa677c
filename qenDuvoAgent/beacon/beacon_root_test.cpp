/*
 * Drives whole check-ins from an enrolled test device to a local server, then looks at the
 * requests that arrived, the error returned and the log. The outcome test also runs the command
 * sync that follows a check-in, to see when it is held back. The address lookup is tried apart
 * from these, inside a private network whose addresses the test sets itself.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>

#include "commonUtils/httputil/testpauses.h"
#include "commonUtils/processutil/process.h"
#include "datainterface/hostfacts.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/beacon/beacon.h"
#include "qenDuvoAgent/commandprocessor/commandprocessor.h"
#include "tests/support/enrolled_device.h"
#include "tests/support/private_network.h"

namespace {

constexpr char kCheckInPath[] = "/DeviceServices/Beacon/CheckIn";
constexpr char kCommandsPath[] = "/DeviceServices/Commands";

class CheckInTest : public qentest::EnrolledDevice {
 protected:
  // Counts the requests made to one path since the server began recording, so callers compare the
  // count before and after a step.
  size_t Count(const std::string& path) {
    size_t count = 0;
    for (const auto& request : Server().Requests()) count += request.path == path;
    return count;
  }
};

TEST_F(CheckInTest, PostsTheSignedIdentityBody) {
  HandlePost(kCheckInPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"d":{"Status":1}})", "application/json");
  });
  ASSERT_FALSE(beacon::SendBeacon());

  const auto request = Server().Requests().at(0);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  // The expected text stops where the time begins, since that part is different on each run.
  // Comparing it as a plain prefix also fixes the order of the keys and the device type being sent
  // as a string.
  const std::string want = R"({"payLoad":{"AgentVersion":"24.3.0","DeviceIdentifier":"DEV-0A1B","DeviceType":"12",)"
                           R"("FriendlyName":")" + datainterface::HostName() + R"(","IpAddress":")" +
                           beacon::GetIPAddress() + R"(","Name":")" + datainterface::Platform() +
                           R"(","OsVersion":")" + datainterface::KernelVersion() +
                           R"(","TransactionIdentifier":"DEV-0A1B-)";
  ASSERT_EQ(request.body.substr(0, want.size()), want);
  // What is left must be the 14 digits of the UTC time, from year to second, then the closing
  // quote and the two braces.
  EXPECT_TRUE(std::regex_match(request.body.substr(want.size()), std::regex(R"([0-9]{14}"\}\})"))) << request.body;
}

// A value that is not UTF-8 (a host name, a version) must not stop every check-in to come.
TEST_F(CheckInTest, AValueThatIsNotUTF8IsSentWithAReplacementCharacter) {
  HandlePost(kCheckInPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"d":{"Status":1}})", "application/json");
  });
  // The bytes FF and FE cannot occur in UTF-8, and each is replaced by a character of its own, so
  // two are expected below.
  Data("Version", "24.3\xff\xfe");
  ASSERT_FALSE(beacon::SendBeacon());
  EXPECT_TRUE(Server().Requests().at(0).body.starts_with(R"({"payLoad":{"AgentVersion":"24.3)" "\uFFFD\uFFFD" R"(",)"))
      << Server().Requests().at(0).body;
}

// What the beacon job does with each outcome: a drain follows only a successful check-in.
TEST_F(CheckInTest, OutcomesAndTheDrainThatFollows) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    // When false, the device signs with a key that is not the server's. The body given in that
    // case is not used: the server's plain-text refusal arrives instead, and fails as JSON.
    bool signedOnly;
    const char* err;  // "" for success; otherwise the start of the error
    bool drains;
  };
  // The row with HTTP status 500 succeeds because its body accepts the check-in. The empty object
  // fails just like an explicit status of 0.
  const Case cases[] = {
      {"accepted", 200, R"({"d":{"Status":1}})", true, "", true},
      {"device unknown", 200, R"({"d":{"Status":-1}})", true, "", true},
      {"status 2", 200, R"({"d":{"Status":2}})", true, "", true},
      {"server error with an accepting body", 500, R"({"d":{"Status":1}})", true, "", true},
      {"failed", 200, R"({"d":{"Status":0}})", true, "SendBeacon: processResponse: beacon failed, response status: 0", false},
      {"empty object", 200, "{}", true, "SendBeacon: processResponse: beacon failed, response status: 0", false},
      {"empty body", 200, "", true, "SendBeacon: processResponse: empty response", false},
      {"unauthorised", 200, R"({"d":{"Status":1}})", false, "SendBeacon: processResponse: decoding the JSON", false},
  };
  const Case* current = nullptr;
  // One handler serves all the cases through the captured pointer, which must therefore be set
  // before each check-in.
  HandlePost(kCheckInPath, [&current](const httplib::Request&, httplib::Response& res) {
    res.status = current->status;
    res.set_content(current->body, "application/json");
  });
  // The sync needs an endpoint to ask; an empty answer is enough, as only the number of requests
  // is looked at.
  HandlePost(kCommandsPath, [](const httplib::Request&, httplib::Response&) {});
  std::mutex syncLock;
  for (const Case& c : cases) {
    current = &c;
    // A key the server does not know: it answers 401 with its reason as plain text.
    Setting("AuthenticationToken", c.signedOnly ? kSigningKey : "a-stale-key");
    // Requests pile up over all the cases, so each is judged by the difference.
    const size_t drainsBefore = Count(kCommandsPath);
    errorutil::Error err = beacon::SendBeacon();
    if (!err) err = commandprocessor::SyncCommands(syncLock);
    EXPECT_EQ(err ? err.Text().substr(0, std::string(c.err).size()) : "", c.err) << c.name << ": " << err.Text();
    // This tells success from failure as well, since the sync runs only when the check-in returned
    // no error.
    EXPECT_EQ(Count(kCommandsPath) - drainsBefore, c.drains ? 1u : 0u) << c.name;
  }
}

TEST_F(CheckInTest, TransportFailureIsLogged) {
  // Nothing listens on the port, so no HTTP answer arrives and the status logged below is 0.
  Setting("Beacon.Server", "127.0.0.1:" + std::to_string(mgmtserver::ClosedPort()));
  datainterface::testing::LogCapture log;
  // Has to be in place before the check-in: it notes the pauses between probes, which would add up
  // to 50 seconds.
  const httputil::NotedProbePauses pauses;
  const errorutil::Error err = beacon::SendBeacon();
  ASSERT_TRUE(err);
  // The check-in waits for the network first: ten probes, five seconds after each.
  EXPECT_EQ(pauses.Pauses(), std::vector<std::chrono::seconds>(10, std::chrono::seconds(5)));
  EXPECT_TRUE(err.Text().starts_with("SendBeacon: transmitBeacon: ")) << err.Text();
  EXPECT_TRUE(log.Has("E Sending Beacon failed. statusCode: 0, error: ")) << log.Text();
  // The trace line is written for a failed check-in too.
  EXPECT_TRUE(log.Has("D qenDuvoAgent: SendBeacon --"));
}

std::string InPrivateNetwork(const std::vector<std::vector<std::string>>& commands) {
  return qentest::InPrivateNetwork(commands, [] { return beacon::GetIPAddress(); });
}

TEST(GetIPAddress, FirstNonLoopbackIPv4) {
  QEN_REQUIRE_SANDBOX();
  EXPECT_EQ(InPrivateNetwork({{"link", "set", "lo", "up"}}), "");
  EXPECT_EQ(InPrivateNetwork({{"link", "set", "lo", "up"}, {"addr", "add", "fd00::5/64", "dev", "lo"}}), "");
  EXPECT_EQ(InPrivateNetwork({{"link", "set", "lo", "up"},
                              {"addr", "add", "fd00::5/64", "dev", "lo"},
                              {"addr", "add", "10.9.8.7/24", "dev", "lo"}}),
            "10.9.8.7");
}

}  // namespace
