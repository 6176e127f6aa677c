// The remote-support client against the application's stand-in on a real socket, inside the
// sandbox (the fallback path /var/tmp/tandro.rnu is the sandbox's own).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

#include "commonUtils/processutil/privileges.h"
#include "commonUtils/sysutil/file.h"
#include "datainterface/testsupport.h"
#include "qenTandro/comm.h"
#include "qenTandro/qenTandro.h"
#include "tests/standins/tandro/tandro_app.h"
#include "tests/support/sandbox.h"
#include "tests/support/service_account.h"
#include "tests/support/startable.h"

namespace qenTandro {
namespace {

using namespace std::chrono_literals;
using namespace tandrotest;
using nlohmann::json;

// Written out as text instead of built with Encode, so that the tests pin key order, spacing and
// data type. Each connection starts with this message, hence the number 1.
const std::string kBindFrame = Frame(
    R"({"sequence-number":1,"reference-sequence-number":1,"action":"connection.bind",)"
    R"("data-type":"Kestrune.Application.Communication.Models.Bind","data":{"service":"EMM_SERVICE"}})");

// The second message on a connection, for actions without a request data type: "data-type" is left
// out, while "data" is still sent as null.
std::string Request2(const std::string& action) {
  return Frame(R"({"sequence-number":2,"reference-sequence-number":2,"action":")" + action + R"(","data":null})");
}

// An envelope the application might send for `action`, with its data.
json Reply(const std::string& action, const std::string& dataType, json data) {
  // The numbers are fixed at 1: the client decodes them but does not match them to its request.
  return {{"sequence-number", 1}, {"reference-sequence-number", 1}, {"action", action}, {"data-type", dataType},
          {"data", std::move(data)}};
}

// A listening socket made by this process (so its peer is root, as recorded).
struct Listener {
  // The members below are initialised before this body runs, so the socket and the address family
  // are already there. The checks are EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  Listener(const std::string& path, int backlog) {
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(file.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(file.Fd(), backlog), 0);
  }
  sysutil::File file{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
};

class TandroClient : public ::testing::Test {
 protected:
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    QEN_REQUIRE_STARTABLE_PROGRAMS();  // the application's stand-in
    processutil::InitPrivileges();  // root's ids are the ones the peer must have
  }
  static Client Quick() {
    Client client;
    // Connect, write and reply, in that order. The tests that run into a limit then wait tenths of
    // a second instead of the 5 to 60 seconds of the defaults.
    client.limits = Limits{200ms, 200ms, 300ms};
    return client;
  }
};

TEST_F(TandroClient, EachOperationSendsItsFramesByteForByteOnTheFallbackPath) {
  // The empty enrollment id and pin must appear in the frame as empty strings, not be left out.
  const RegistrationRequest request{"env", "DEV-1", "rs.example", 0, "", ""};
  const std::string registration = Frame(
      R"({"sequence-number":2,"reference-sequence-number":2,"action":"register",)"
      R"("data-type":"Kestrune.Application.Communication.Models.RegistrationRequest",)"
      R"("data":{"device.register.identifiers.tenantid":"env","device.register.identifiers.emmid":"DEV-1",)"
      R"("device.register.server":"rs.example","DeviceOwnership":0,"EnrollmentId":"","EnrollmentPin":""}})");
  // answer is the reply to the request that follows the bind; a null one marks Bind, which makes
  // no further request. The answers 3, 1 and 0 are all statuses that count as success.
  const struct {
    const char* name;
    std::function<errorutil::Error()> operation;
    json answer;
    std::vector<std::string> frames;
  } cases[] = {
      {"Bind", [] { return Client().Bind(); }, json(), {kBindFrame}},
      {"Register", [&] { return Client().Register(request); }, Status(3), {kBindFrame, registration}},
      {"Unregister", [] { return Client().Unregister(); }, Status(1), {kBindFrame, Request2("unregister")}},
      {"Connect", [] { return Client().Connect(); }, Status(0), {kBindFrame, Request2("connect")}},
      {"GetRegistrationInfo", [] { return Client().GetRegistrationInfo().err; }, Info("https://rs", true),
       {kBindFrame, Request2("enrollmentinfo")}},
  };
  // With nothing at the first default, an operation can succeed only if open went on to the
  // second.
  ASSERT_FALSE(std::filesystem::exists(kSocketPaths[0])) << "only the second path serves";
  for (const auto& c : cases) {
    const TandroApp app(c.answer.is_null() ? json::array({Status(0)}) : json::array({Status(0), c.answer}));
    ASSERT_TRUE(app.Listening());
    const errorutil::Error err = c.operation();
    EXPECT_FALSE(err) << c.name << ": " << err.Text();
    // Comparing the whole list also shows that nothing beyond the expected frames was sent.
    EXPECT_EQ(app.Frames(), c.frames) << c.name;
  }
}

TEST_F(TandroClient, ReadsTheRegistrationWhateverPiecesItComesIn) {
  // A recv may now return only part of a header or payload, so ReadFull has to go round again and
  // append at the right offset.
  const TandroApp app(json::array({InPieces(Status(0), 5), InPieces(Info("https://rs.example", true, "env"), 7)}));
  auto [info, err] = Client().GetRegistrationInfo();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(info.AnchorURL, "https://rs.example");
  EXPECT_TRUE(info.IsEnrolled);
  EXPECT_EQ(info.ConnectionType, 1);
  EXPECT_EQ(info.TenantID, "env");
}

TEST_F(TandroClient, OnlyStatusTwoIsARefusalAndARefusedBindEndsTheOperation) {
  for (const int status : {0, 1, 3}) {
    const TandroApp app(json::array({Status(status)}));
    EXPECT_FALSE(Client().Bind()) << status;
  }
  // The second answer is there for a registration that must not come: the failed bind ends
  // Operation before its request is made.
  const TandroApp app(json::array({Status(2), Status(0)}));
  EXPECT_EQ(Client().Register({}).Text(), "qenTandro.Register: bind: getStatus: connection.bind: Failed");
  EXPECT_EQ(app.Frames(), std::vector<std::string>{kBindFrame}) << "the registration is never sent";
  // Here the bind succeeds and the 2 answers the request itself, so the error has no "bind:" in
  // it.
  const TandroApp connect(json::array({Status(0), Status(2)}));
  EXPECT_EQ(Client().Connect().Text(), "qenTandro.Connect: getStatus: connect: Failed");
}

TEST_F(TandroClient, BadRepliesFailTheOperationWithoutCarryingTheirText) {
  const std::string kStatusType = "Kestrune.Net.Pipes.ActionStatus";
  // These failures all arise while the bind's status is read, so they share this prefix and a case
  // lists only what follows it.
  const std::string kPrefix = "qenTandro.Bind: bind: getStatus: ";
  // Some frames are raw bytes. Length bytes 1, 0, 0, 1 are 2^24 + 1 = 16777217, one above the
  // limit. The frame of {"status":0} has 8 + 12 = 20 bytes; cut to 12, it announces 20 but brings
  // only 4 bytes of payload. The explicit size 8 keeps the zero bytes, at which a plain C string
  // would end. The last case succeeds because read does not look at the first four bytes.
  const struct {
    const char* name;
    json answer;
    std::string err;  // empty: the operation succeeds
  } cases[] = {
      {"reply to another action", Envelope(Reply("register", kStatusType, {{"status", 0}})),
       "validatePayload: connection.bind: payload contains an unexpected action type: register"},
      {"another data type", Envelope(Reply("connection.bind", "Kestrune.Net.Pipes.EnrollmentInfo", {{"status", 0}})),
       "validatePayload: connection.bind: payload contains an invalid response data type: "
       "Kestrune.Net.Pipes.EnrollmentInfo"},
      {"data null", Envelope(Reply("connection.bind", kStatusType, nullptr)), "decoding the JSON: no data"},
      {"no data", Envelope({{"action", "connection.bind"}, {"data-type", kStatusType}}), "decoding the JSON: no data"},
      {"status not a number", Envelope(Reply("connection.bind", kStatusType, {{"status", "token-123"}})),
       "decoding the JSON: \"status\" is not an integer of 64 bits"},
      {"sequence number a text", Envelope({{"sequence-number", "one"}, {"action", "connection.bind"}}),
       "qenTandro.Recv: decoding the JSON: \"sequence-number\" is not an integer of 64 bits"},
      {"payload not JSON", Raw(Frame(R"({"token":"token-123")")), "qenTandro.Recv: decoding the JSON: invalid JSON"},
      {"length below the header", Raw(std::string("GR\x01\x01\0\0\0\x07", 8)),
       "qenTandro.Recv: read: invalid frame length: 7"},
      {"length zero", Raw(std::string("GR\x01\x01\0\0\0\0", 8)), "qenTandro.Recv: read: invalid frame length: 0"},
      {"length above 16 MiB", Raw(std::string("GR\x01\x01\x01\0\0\x01", 8)),
       "qenTandro.Recv: read: frame length 16777217 exceeds the limit of 16777216 bytes"},
      {"header cut short", ThenClose(Raw("GR\x01")), "qenTandro.Recv: read: invalid Header size detected: 3"},
      {"payload cut short", ThenClose(Raw(Frame(R"({"status":0})").substr(0, 12))),
       "qenTandro.Recv: read: reading: end of stream"},
      {"closed without a reply", ThenClose(Raw("")), "qenTandro.Recv: read: reading: end of stream"},
      {"never answers", Silent(), "qenTandro.Recv: read: reading: Connection timed out"},
      {"other first header bytes",
       Raw("XY\x07\x09" + Frame(Reply("connection.bind", kStatusType, {{"status", 0}}).dump()).substr(4)), ""},
  };
  for (const auto& c : cases) {
    const TandroApp app(json::array({c.answer}));
    // The short limits matter for the silent case, which lasts the full reply limit of 300 ms.
    const errorutil::Error err = Quick().Bind();
    EXPECT_EQ(err.Text(), c.err.empty() ? "" : kPrefix + c.err) << c.name;
    // Two replies contain this text, one as a status of the wrong type and one in broken JSON; the
    // error has to describe the problem without it.
    EXPECT_EQ(err.Text().find("token-123"), std::string::npos) << c.name;
  }
}

TEST_F(TandroClient, RefusesAnApplicationRunningAsAnotherUserAndTriesNoOtherPath) {
  const qentest::AccountIds account = qentest::ServiceAccountIds();
  const TandroApp app(json::array({Status(0)}), {.uid = account.uid, .gid = account.gid});
  ASSERT_TRUE(app.Listening());
  EXPECT_EQ(Client().Bind().Text(),
            fmt::format("qenTandro.Bind: open: processutil.ValidatePeerCredential: "
                        "expected uid: 0 but peer's uid is: {}",
                        account.uid));
  // The ids are checked before the bind is written, so the refused application has received no
  // frame.
  EXPECT_TRUE(app.Frames().empty());

  // The first of two paths refuses: the second, which would accept, is not tried.
  qentest::TempDir dir;
  const std::string second = dir / "other.rnu";
  const std::string absent = dir / "absent.rnu";
  const TandroApp other(json::array({Status(0)}), {.socket = second});
  // The first entry is the default path on which app is still listening.
  const std::string_view paths[] = {"/var/tmp/tandro.rnu", second};
  Comm comm;
  EXPECT_TRUE(comm.open(paths).Text().starts_with("open: processutil.ValidatePeerCredential: "));
  // open fills in path only once a peer has been accepted.
  EXPECT_TRUE(comm.path.empty());
  // A first path with nothing there is passed over.
  const std::string_view fallback[] = {absent, second};
  // A fresh object, so neither a path nor a connection is carried over from the refused attempt.
  Comm next;
  EXPECT_FALSE(next.open(fallback));
  // The path that accepted takes the place of the empty one.
  EXPECT_EQ(next.path, second);
}

TEST_F(TandroClient, NeverFollowsALinkOnTheWayToTheSocket) {
  qentest::TempDir dir;
  // The service account has to pass through this folder to make its link in owned, which lies
  // inside it.
  chmod(dir.Path().c_str(), 0755);
  const TandroApp app(json::array({Status(0), Status(0)}), {.socket = dir / "real.rnu"});
  const std::string owned = dir / "owned";
  ASSERT_TRUE(qentest::MakeServiceAccountFolder(owned));
  // Two kinds of link, both made by the service account: one in place of the socket itself and one
  // standing for a folder on the way to it.
  ASSERT_TRUE(qentest::AsServiceAccount([&] {
    return symlink((dir / "real.rnu").c_str(), "/var/tmp/tandro.rnu") == 0 &&
           symlink(dir.Path().c_str(), (owned + "/folder").c_str()) == 0;
  }));
  // open returns the error of the last path it tried, here the second default, where the link is.
  EXPECT_EQ(Client().Bind().Text(), "qenTandro.Bind: open: connecting: opening the socket: tandro.rnu is not a socket");
  Client throughFolder;
  throughFolder.socketPath = owned + "/folder/real.rnu";
  EXPECT_TRUE(throughFolder.Bind().Text().starts_with("qenTandro.Bind: open: connecting: opening the folder: "));
  // Neither attempt got through to the real socket behind the links.
  EXPECT_TRUE(app.Frames().empty());
  // remove deletes the link, not the socket it points to.
  std::filesystem::remove("/var/tmp/tandro.rnu");

  Client direct;
  // The same socket by its real path: that this works shows the failures above came from the
  // links.
  direct.socketPath = dir / "real.rnu";
  EXPECT_FALSE(direct.Bind()) << "the socket itself is served";
}

TEST_F(TandroClient, GivesUpOnAnApplicationThatDoesNotAcceptOrRead) {
  qentest::TempDir dir;
  // A listener that never accepts: its queue holds one connection, the next one waits.
  const std::string path = dir / "full.rnu";
  // On Linux a unix listener with a backlog of 0 still takes one waiting connection, because its
  // queue counts as full only when it holds more than the backlog.
  const Listener full(path, 0);
  const sysutil::File queued(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Succeeds although nobody accepts: a unix connect is complete once it is in the listener's
  // queue.
  ASSERT_EQ(connect(queued.Fd(), reinterpret_cast<const sockaddr*>(&full.address), sizeof full.address), 0);
  Client waiting = Quick();
  waiting.socketPath = path;
  // The 200 ms connect limit, set as SO_SNDTIMEO, ends the wait; the resulting EAGAIN is reported
  // with the text of a timeout.
  EXPECT_EQ(waiting.Bind().Text(), "qenTandro.Bind: open: connecting: Connection timed out");

  // Binds, then reads nothing more: a registration larger than the socket's buffer is never
  // written whole.
  const TandroApp app(json::array({Status(0), Silent()}));
  RegistrationRequest huge;
  // 4 << 20 is 4194304 bytes, well below the 16 MiB frame limit, so the size check in Send passes
  // and the failure has to come from the write.
  huge.Server.assign(4 << 20, 'h');
  EXPECT_EQ(Quick().Register(huge).Text(), "qenTandro.Register: qenTandro.Send: write: writing: Connection timed out");
}

TEST_F(TandroClient, TheRegistrationsSecretsNeverReachTheLog) {
  const datainterface::testing::LogCapture log;
  const TandroApp app(json::array({Status(0), Status(0)}));
  // Unlike the other tests, this one gives both secrets distinct values that can be searched for.
  const RegistrationRequest request{"env", "DEV-1", "rs.example", 0, "enrollment-id-7", "pin-4711"};
  ASSERT_FALSE(Client().Register(request));
  // Needed for the two searches below to mean something: an empty log would pass them as well.
  EXPECT_TRUE(log.Has(R"(D [send]: {"sequence-number":2)")) << log.Text();
  EXPECT_EQ(log.Text().find("enrollment-id-7"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("pin-4711"), std::string::npos) << log.Text();
  EXPECT_EQ(LogText(request),
            R"({"device.register.identifiers.tenantid":"env","device.register.identifiers.emmid":"DEV-1",)"
            R"("device.register.server":"rs.example","DeviceOwnership":0,"EnrollmentId":"withheld",)"
            R"("EnrollmentPin":"withheld"})");
  // Payload 0 is the bind, 1 the registration. Hiding the secrets works on a copy, so the
  // application still gets the real pin.
  EXPECT_NE(app.Payloads().at(1).find(R"("EnrollmentPin":"pin-4711")"), std::string::npos) << "sent as given";
}

}  // namespace
}  // namespace qenTandro
