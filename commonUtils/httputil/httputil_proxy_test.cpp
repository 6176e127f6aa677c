// Requests through proxies. The proxy environment is read once per process, so this
// executable sets it before the first request, and the settings proxy, once installed, stays
// for the process: the settings test runs after the environment test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commonUtils/httputil/reachability.h"
#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/httputil/testsettings.h"
#include "commonUtils/httputil/transport.h"
#include "tests/mgmtserver/connectproxy.h"
#include "tests/mgmtserver/server.h"
#include "logger/logger.h"
#include "tests/support/files.h"

namespace httputil {
namespace {

mgmtserver::ConnectProxy* gEnvironmentProxy = nullptr;

class ProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gEnvironmentProxy = new mgmtserver::ConnectProxy();
    setenv("HTTPS_PROXY", gEnvironmentProxy->URL("env:pw").c_str(), 1);
    setenv("https_proxy", "http://127.0.0.1:1", 1);  // the upper-case name wins
    setenv("HTTP_PROXY", gEnvironmentProxy->URL().c_str(), 1);
    setenv("NO_PROXY", "skipped.test", 1);
  }
  void TearDown() override { delete gEnvironmentProxy; }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProxyEnvironment);

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qentest::WriteFile(dir / "cacert.pem", ca.CertificatePEM());
    Transport::Shared().SetTrustRoots(LoadTrustRoots(dir / "cacert.pem"));
    server.Handle("GET", "/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  }

  Response Get(const std::string& url) {
    RequestHandler handler;
    handler.RawURL = url;
    handler.Settings = &settings.source;
    return handler.Get();
  }

  // A name only the proxies know: they lead every name to the loopback address.
  std::string Remote(const char* host) { return "https://" + std::string(host) + ":" + std::to_string(server.Port()) + "/ping"; }

  qentest::TempDir dir;
  mgmtserver::TestCA ca;
  mgmtserver::Server server{{.tls = true, .ca = &ca, .names = {"mgmt.test", "other.test", "third.test", "127.0.0.1", "localhost"}}};
  TestSettings settings;
};

TEST_F(ProxyTest, EnvironmentProxyTunnelsHttpsButNotLocalOrExcludedHosts) {
  const Response tunnelled = Get(Remote("mgmt.test"));
  ASSERT_FALSE(tunnelled.err) << tunnelled.err.Text();
  EXPECT_EQ(tunnelled.body, "pong");
  auto requests = gEnvironmentProxy->WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].line, "CONNECT mgmt.test:" + std::to_string(server.Port()) + " HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic ZW52OnB3");  // env:pw

  EXPECT_FALSE(Get(server.URL("/ping")).err);
  EXPECT_FALSE(Get("https://localhost:" + std::to_string(server.Port()) + "/ping").err);
  EXPECT_TRUE(Get(Remote("skipped.test")).err);  // direct, and the name resolves nowhere
  EXPECT_EQ(gEnvironmentProxy->Requests().size(), 1u);

  // An http URL goes to HTTP_PROXY as a plain request (which this proxy answers with 405).
  EXPECT_EQ(Get("http://mgmt.test/plain").statusCode, 405);
  requests = gEnvironmentProxy->WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].line, "GET http://mgmt.test/plain HTTP/1.1");

  // The reachability probe takes the lower-case name first: a proxy where nothing listens.
  EXPECT_FALSE(IsHostReachable(Remote("mgmt.test"), settings.source));
}

TEST_F(ProxyTest, SettingsProxyCarriesItsAuthorizationAndStaysWhenTheSettingGoes) {
  mgmtserver::ConnectProxy configured;
  settings.proxy = {{configured.URL(), "Basic c2V0OnB3"}, {}};
  ASSERT_FALSE(Get(Remote("mgmt.test")).err);
  ASSERT_FALSE(Get(server.URL("/ping")).err);  // no exclusions, the local host included

  // New names need new tunnels (a tunnel is kept and reused like any connection); they resolve
  // nowhere, so only the proxy can reach them.
  settings.proxy = {{}, errorutil::Error("getProxyInfo: empty proxy server value")};
  ASSERT_FALSE(Get(Remote("other.test")).err);
  logger::Initialize("proxytest", 1, 1, 4, 30, dir.Path().string());
  settings.proxy = {{"http://user:secret@proxy.test:99999", "Basic eDp5"}, {}};  // does not parse: ignored
  ASSERT_FALSE(Get(Remote("third.test")).err);
  EXPECT_FALSE(IsHostReachable(Remote("third.test"), settings.source));
  const std::string log = qentest::ReadFile(dir / "proxytest.log");
  EXPECT_NE(log.find("initializeProxy: parse: \"http://xxxxx@proxy.test:99999\": "), std::string::npos) << log;
  EXPECT_NE(log.find("httputil.IsHostReachable: failed to parsing proxy URL: error parse: \"http://xxxxx@"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;

  const auto requests = configured.WaitForRequests(4);
  ASSERT_EQ(requests.size(), 4u);
  const std::string port = std::to_string(server.Port());
  EXPECT_EQ(requests[0].line, "CONNECT mgmt.test:" + port + " HTTP/1.1");
  EXPECT_EQ(requests[1].line, "CONNECT 127.0.0.1:" + port + " HTTP/1.1");
  EXPECT_EQ(requests[3].line, "CONNECT third.test:" + port + " HTTP/1.1");
  for (const auto& request : requests) EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic c2V0OnB3");
}

}  // namespace
}  // namespace httputil
