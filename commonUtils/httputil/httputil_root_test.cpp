#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <thread>

#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/httputil/testsettings.h"
#include "commonUtils/httputil/transport.h"
#include "tests/mgmtserver/server.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace httputil {
namespace {

TEST(DownloadAsRoot, LeavesAClosedPrivateFileOfTheServiceAccount) {
  QEN_REQUIRE_SANDBOX();
  const passwd* account = getpwnam("qenuser");
  ASSERT_NE(account, nullptr);
  qentest::TempDir dir;
  mgmtserver::TestCA ca;
  qentest::WriteFile(dir / "cacert.pem", ca.CertificatePEM());
  Transport::Shared().SetTrustRoots(LoadTrustRoots(dir / "cacert.pem"));
  mgmtserver::Server server({.tls = true, .ca = &ca});
  server.Handle("GET", "/package", [](const httplib::Request&, httplib::Response& res) { res.set_content("bytes", "application/octet-stream"); });

  TestSettings settings;
  RequestHandler handler;
  handler.RawURL = server.URL("/package");
  handler.Settings = &settings.source;
  syncutil::Channel<DownloadResponse> responses;
  syncutil::Channel<errorutil::Error> errors;
  const std::string destination = dir / "package.deb";
  std::jthread task([&] { handler.Download(destination, responses, errors); });
  const auto response = responses.Receive();
  ASSERT_TRUE(response) << errors.Receive().value_or(errorutil::Error()).Text();
  EXPECT_EQ(response->statusCode, 200);
  struct stat status {};
  ASSERT_EQ(stat(destination.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, account->pw_uid);
  EXPECT_EQ(status.st_gid, account->pw_gid);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(qentest::ReadFile(destination), "bytes");
}

}  // namespace
}  // namespace httputil
