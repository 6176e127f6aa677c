// The enroll command's cookie path end to end, in the sandbox: the built tool as root reads the
// settings cookie of the desktop user's browser by running itself as that user, then enrolls
// with the management-server stand-in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "commonUtils/configutil/configutil.h"
#include "datainterface/agentsettings.h"
#include "qenDuvoUtil/enroll/enroll_test_fixture.h"
#include "qenDuvoUtil/testing/cookie_stores.h"
#include "qenDuvoUtil/testing/desktop_user.h"
#include "qenDuvoUtil/testing/run_tool.h"
#include "tests/support/startable.h"

namespace qenduvoutil::testing {
namespace {

constexpr char kName[] = "SK-AgentSettings";

class OpenEnrollmentCommand : public enroll::testing::EnrollmentTest {
 protected:
  void SetUp() override {
    EnrollmentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QEN_REQUIRE_STARTABLE_PROGRAMS();
    std::filesystem::create_directories("/var/log/qen-duvo");
    // The installation's control script, which the enrolled tool asks to restart the agent.
    qentest::WriteFile(configutil::HomeDirectory() + "/agent", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(configutil::HomeDirectory() + "/agent", std::filesystem::perms(0755));
    user_.Create();
  }

  DesktopUser user_;
};

TEST_F(OpenEnrollmentCommand, TheNewestCookieOfItsOwnSiteIsTriedFirstAndTheNextOneEnrolls) {
  // The newest settings cookie names a settings URL that answers no settings; a newer still
  // one was set by another site and must never be followed.
  mgmtserver::Server broken({.tls = true, .ca = &CA()});
  broken.Handle("POST", "/settings", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<NotSettings/>", "text/xml");
  });
  mgmtserver::Server trap({.tls = true, .ca = &CA()});
  const int64_t now = std::time(nullptr);
  WriteFirefoxStore(DesktopUser::Home(".mozilla/firefox/k1.default/cookies.sqlite"),
                    {{kName, Enrollment().SettingsString(), "127.0.0.1", now - 600, now + 3600},
                     {kName, "t=c~u=" + broken.URL("/settings"), ".127.0.0.1", now - 60, now + 3600},
                     {kName, "t=c~u=" + trap.URL("/settings"), "ads.example", now, now + 3600}});
  DesktopUser::OwnHome();

  const ToolRun run = RunProgram(QEN_DUVO_UTIL, {"enroll", "--continue-using-cookie"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Corvane Duvo enrollment completed successfully.\n"
            "For privacy related information regarding this product, see "
            "/opt/obrinth/qen-duvo/share/PrivacyPolicy.txt\n");
  EXPECT_TRUE(datainterface::IsEnrolled());
  EXPECT_THAT(broken.Requests(), ::testing::Not(::testing::IsEmpty()));
  EXPECT_THAT(trap.Requests(), ::testing::IsEmpty());
}

TEST_F(OpenEnrollmentCommand, WithoutAUsableCookieNothingIsEnrolled) {
  const int64_t now = std::time(nullptr);
  WriteFirefoxStore(DesktopUser::Home(".mozilla/firefox/k1.default/cookies.sqlite"),
                    {{kName, Enrollment().SettingsString(), "127.0.0.1", now - 600, now - 1}});
  DesktopUser::OwnHome();
  const ToolRun run = RunProgram(QEN_DUVO_UTIL, {"enroll", "--continue-using-cookie"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Enroll: OpenEnrollment: readUsersCookie: not able to find valid SK-AgentSettings cookie\n");
  EXPECT_FALSE(datainterface::IsEnrolled());
  EXPECT_THAT(Server().Requests(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace qenduvoutil::testing
