/*
 * Runs the RetrieveHMAC operation from the command table down to an HTTP request against a local
 * test server. The fixture writes the server address and the device identity into the store, each
 * test installs its own handler for the endpoint, and Call goes through the operation table. That
 * way the enrollment check and the error prefixes of each layer are covered together with the
 * request body and the parsing of the reply.
 */
#include "datainterface/storetest.h"
#include "datainterface/testsupport.h"
#include "qenDuvoAgent/agent/apicommand.h"
#include "tests/mgmtserver/server.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

constexpr char kEndpoint[] = "/deviceservices/AuthenticationEndpoint.sxk";
constexpr char kKey[] = "c2VjcmV0LXNpZ25pbmcta2V5";

class RetrieveHMACTest : public datainterface::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to stop by itself
    // before it writes settings.
    if (IsSkipped()) return;
    // The server is a member, so it already exists here and can tell its port.
    Setting("Beacon.Server", fmt::format("127.0.0.1:{}", server_.Port()));
    Setting("Beacon.AppPath", "/checkin");
    Data("DeviceID", "DEV-1");
    // Stored as text, but expected as the number 12 in the request body.
    Data("Platform", "12");
    Data("Bundle", "com.example.agent");
  }
  // Looks the operation up as the socket would, so the device must count as enrolled for the call
  // to get past the gate.
  errorutil::Result<std::string> Call(const std::string& group) {
    std::string reply;
    auto err = APICommand().operations.at("RetrieveHMAC")(group, reply);
    return {reply, err};
  }

  mgmtserver::Server server_{{.tls = false}};
};

TEST_F(RetrieveHMACTest, PostsTheGroupAndHandsBackTheKeyWithoutLoggingIt) {
  server_.Handle("POST", kEndpoint, [](const httplib::Request&, httplib::Response& response) {
    response.set_content(fmt::format("<AuthenticationResult><Status>ok</Status><SKHMACKey>{}</SKHMACKey>"
                                     "</AuthenticationResult>", kKey),
                         "application/xml");
  });
  // Created before the call, so that whatever the call logs is captured.
  datainterface::testing::LogCapture log;
  auto [key, err] = Call("group-7");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(key, kKey);
  EXPECT_EQ(log.Text().find(kKey), std::string::npos) << log.Text();

  const auto requests = server_.Requests();
  // Must stop the test on failure, because requests[0] is read next.
  ASSERT_EQ(requests.size(), 1u);
  // Compared as exact text, which pins the order of the fields as well as their values.
  EXPECT_EQ(requests[0].body,
            R"({"Udid":"DEV-1","DeviceType":12,"BundleId":"group-7","AuthenticationGroup":"group-7",)"
            R"("AuthenticationType":2,"RequestingApp":"com.example.agent","UserName":"","Password":""})");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
}

TEST_F(RetrieveHMACTest, TheKeyIsTheDecodedTextOfItsElementAndEmptyWhenAbsent) {
  std::string answer;
  // Captures the answer by reference, so the loop can change the reply without installing a new
  // handler.
  server_.Handle("POST", kEndpoint, [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(answer, "application/xml");
  });
  // Covers entities, where &#x3D; becomes = and &amp; becomes &, a CDATA section taken literally,
  // and three replies without the element: with another child, with no content and with text
  // alone.
  const struct {
    const char* answer;
    const char* key;
  } cases[] = {
      {"<R><SKHMACKey>a+b/c&#x3D;&amp;</SKHMACKey></R>", "a+b/c=&"},
      {"<R><Status>1</Status><SKHMACKey><![CDATA[k<e>y]]></SKHMACKey></R>", "k<e>y"},
      {"<R><Status>1</Status></R>", ""},
      {"<AuthenticationResult/>", ""},
      {"<AuthenticationResult>no children</AuthenticationResult>", ""},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    auto [key, err] = Call("group-7");
    EXPECT_FALSE(err) << c.answer << ": " << err.Text();
    EXPECT_EQ(key, c.key) << c.answer;
  }
  // The elements are never closed, so parsing fails, and the error shows one prefix for each layer
  // it passed.
  answer = "<R><SKHMACKey>";
  EXPECT_TRUE(Call("group-7").err.Text().starts_with("RetrieveHMAC: retrieveHMACFromServer: xmlutil.LoadXMLBuffer: "));
}

TEST_F(RetrieveHMACTest, FailuresCarryTheOperationAndTheRequestStep) {
  server_.Handle("POST", kEndpoint, [](const httplib::Request&, httplib::Response& response) {
    response.status = 401;
  });
  EXPECT_EQ(Call("group-7").err.Text(), "RetrieveHMAC: retrieveHMACFromServer: statusCode: 401");
  EXPECT_EQ(Call("").err.Text(), "RetrieveHMAC: empty arguments");
  // The one request is the 401 call above; the empty group was refused before the server was
  // reached.
  EXPECT_EQ(server_.Requests().size(), 1u) << "an empty group sends nothing";
}

}  // namespace
}  // namespace agent
