// Open enrollment's cookie steps with a real desktop user: the tool runs itself as that user,
// reads the user's browser stores and hands the values back newest first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "commonUtils/configutil/configutil.h"
#include "qenDuvoUtil/cookie_enrollment.h"
#include "qenDuvoUtil/testing/cookie_stores.h"
#include "qenDuvoUtil/testing/desktop_user.h"
#include "qenDuvoUtil/testing/tool_fixture.h"

namespace qenduvoutil::testing {
namespace {

using ::testing::ElementsAre;

constexpr char kName[] = "SK-AgentSettings";

class OpenEnrollmentSteps : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (IsSkipped()) return;
    user_.Create();
  }

  static std::string Settings(const std::string& challenge) {
    return "t=" + challenge + "~u=https://mdm.example.com/deviceservices/settings";
  }
  void Cookies() {
    const int64_t now = std::time(nullptr);
    WriteFirefoxStore(DesktopUser::Home(".mozilla/firefox/k1.default/cookies.sqlite"),
                      {{kName, Settings("older"), "mdm.example.com", now - 600, now + 3600},
                       {kName, Settings("newer"), ".mdm.example.com", now - 60, now + 3600},
                       {kName, Settings("foreign"), "ads.example", now, now + 3600}});
    DesktopUser::OwnHome();
  }

  DesktopUser user_;
};

TEST_F(OpenEnrollmentSteps, TheDesktopUsersCookieValuesReachTheEnrollmentNewestFirst) {
  Cookies();
  std::vector<std::string> tried;
  EXPECT_FALSE(runOpenEnrollment([&](const std::vector<std::string>& values) {
    tried = values;
    return errorutil::Error();
  }));
  EXPECT_THAT(tried, ElementsAre(Settings("newer"), Settings("older")));

  // A failed enrollment is reported with its own error and one line for the user.
  ::testing::internal::CaptureStdout();
  const auto err = runOpenEnrollment([](const std::vector<std::string>&) {
    return errorutil::Errorf("enrollWithCookie", "rejected");
  });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Open Enrollment failed. Please check the logs under /var/log/qen-duvo\n");
  EXPECT_EQ(err.Text(), "enrollWithCookie: rejected");
}

TEST_F(OpenEnrollmentSteps, NoDesktopUserOrNoCookieEndsBeforeTheEnrollment) {
  bool called = false;
  const auto enroll = [&](const std::vector<std::string>&) {
    called = true;
    return errorutil::Error();
  };
  EXPECT_EQ(runOpenEnrollment(enroll).Text(), "OpenEnrollment: readUsersCookie: not able to find valid "
                                              "SK-AgentSettings cookie");
  user_.Session("online");
  EXPECT_EQ(runOpenEnrollment(enroll).Text(), "OpenEnrollment: getCookieValues: not able to find logged users");
  EXPECT_FALSE(called);
}

// The child runs as the desktop user, who can make it print anything: root keeps a bounded part.
TEST_F(OpenEnrollmentSteps, MoreOutputThanAnyStoreCanGiveEndsTheRead) {
  const int64_t now = std::time(nullptr);
  std::vector<StoredCookie> large;
  for (int i = 0; i < 20; ++i) {
    const std::string host = "mdm" + std::to_string(i) + ".example.com";
    large.push_back({kName, "t=" + std::string(60000, 'a') + "~u=https://" + host + "/s", host, now - 60 + i, now + 3600});
  }
  WriteFirefoxStore(DesktopUser::Home(".mozilla/firefox/k1.default/cookies.sqlite"), large);
  DesktopUser::OwnHome();
  bool called = false;
  const auto err = runOpenEnrollment([&](const std::vector<std::string>&) {
    called = true;
    return errorutil::Error();
  });
  EXPECT_EQ(err.Text(), "OpenEnrollment: Process.Run: output beyond 1048576 bytes, process killed");
  EXPECT_FALSE(called);
}

// The tool run again as the desktop user sees that user's own small environment, none of root's.
TEST_F(OpenEnrollmentSteps, TheCookieReaderGetsOnlyTheDesktopUsersEnvironment) {
  const std::string tool = configutil::BinDirectory() + "/qenDuvoUtil";
  std::filesystem::remove(tool);
  qentest::WriteFile(tool, "#!/bin/sh\nenv | tr '\\n' ' '\n");
  std::filesystem::permissions(tool, std::filesystem::perms(0755));
  ASSERT_EQ(setenv("QEN_ROOTS_OWN", "not for the desktop user", 1), 0);
  auto [seen, err] = readUsersCookie(DesktopUser::kName, kName);
  unsetenv("QEN_ROOTS_OWN");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_THAT(seen, ::testing::IsSupersetOf({"HOME=/var/lib/zeddesk", "USER=zeddesk", "LOGNAME=zeddesk"}));
  EXPECT_THAT(seen, ::testing::Not(::testing::Contains(::testing::StartsWith("QEN_ROOTS_OWN="))));
}

}  // namespace
}  // namespace qenduvoutil::testing
