#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <thread>

#include "commonUtils/httputil/requesthandler.h"
#include "datainterface/storetest.h"
#include "tests/mgmtserver/connectproxy.h"
#include "tests/mgmtserver/signature.h"
#include "tests/mgmtserver/server.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace httputil {
namespace {

// The production path: trust roots from "cacert.pem" in the data directory, read when the
// process makes its first request, and the signing identity and proxy from the store; the
// roots and a proxy once installed stay for the process, so this is the executable's only case.
class StoredSettingsTest : public datainterface::testing::StoreTest {};

TEST_F(StoredSettingsTest, RequestsUseTheDataDirectoryRootsTheStoredIdentityAndProxy) {
  mgmtserver::TestCA ca;
  qentest::WriteFile("/opt/obrinth/qen-duvo/data/cacert.pem", ca.CertificatePEM());
  Setting("AuthenticationToken", "stored-signing-key");
  Data("DeviceID", "DEV-STORED");
  Data("Bundle", "group-9");
  Data("Platform", "14");
  mgmtserver::Server server({.tls = true, .ca = &ca, .names = {"127.0.0.1", "mgmt.test"}});
  server.Handle("POST", "/checkin", mgmtserver::Signed("stored-signing-key", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  }));

  RequestHandler handler;
  handler.RawURL = server.URL("/checkin");
  handler.Body = "{}";
  handler.EnableHMAC = true;
  const Response direct = handler.Post();
  ASSERT_FALSE(direct.err) << direct.err.Text();
  EXPECT_EQ(direct.statusCode, 200);
  const auto request = server.Requests().at(0);
  EXPECT_EQ(request.Header("sk-device-uid"), "dev-stored");
  EXPECT_EQ(request.Header("sk-auth-group-id"), "group-9");
  EXPECT_EQ(request.Header("deviceType"), "14");

  // A download leaves a closed private file of the service account; a cut-off one leaves its
  // partial file to root.
  const passwd* account = getpwnam("qenuser");
  ASSERT_NE(account, nullptr);
  qentest::TempDir dir;
  const std::string destination = dir / "package.deb";
  server.Handle("GET", "/package", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("bytes", "application/octet-stream");
  });
  RequestHandler download;
  download.RawURL = server.URL("/package");
  syncutil::Channel<DownloadResponse> responses;
  syncutil::Channel<errorutil::Error> errors;
  std::jthread task([&] { download.Download(destination, responses, errors); });
  const auto response = responses.Receive();
  ASSERT_TRUE(response) << errors.Receive().value_or(errorutil::Error()).Text();
  EXPECT_EQ(response->statusCode, 200);
  struct stat status {};
  ASSERT_EQ(stat(destination.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, account->pw_uid);
  EXPECT_EQ(status.st_gid, account->pw_gid);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(qentest::ReadFile(destination), "bytes");

  server.Handle("GET", "/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("part", 4);
      return false;
    });
  });
  const std::string partial = dir / "partial.deb";
  RequestHandler cut;
  cut.RawURL = server.URL("/cut");
  syncutil::Channel<DownloadResponse> cutResponses;
  syncutil::Channel<errorutil::Error> cutErrors;
  std::jthread cutTask([&] { cut.Download(partial, cutResponses, cutErrors); });
  EXPECT_TRUE(cutErrors.Receive());
  ASSERT_EQ(stat(partial.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(qentest::ReadFile(partial), "part");

  // Once the store names a proxy, a new handler sends through it with its credentials.
  mgmtserver::ConnectProxy proxy;
  Setting("Beacon.ProxyName", proxy.URL());
  Setting("Beacon.UserName", "proxyuser");
  Setting("Beacon.Password", "proxypass");
  RequestHandler proxied;
  proxied.RawURL = "https://mgmt.test:" + std::to_string(server.Port()) + "/checkin";
  proxied.Body = "{}";
  proxied.EnableHMAC = true;
  const Response tunnelled = proxied.Post();
  ASSERT_FALSE(tunnelled.err) << tunnelled.err.Text();
  EXPECT_EQ(tunnelled.statusCode, 200);
  const auto connects = proxy.WaitForRequests(1);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].Header("Proxy-Authorization"), "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");
}

}  // namespace
}  // namespace httputil
