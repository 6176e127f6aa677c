#pragma once
// Test fixture for open enrollment in the sandbox: a throw-away desktop user with a home
// folder, a login-manager stand-in that reports that user's graphical session as the active
// one, and the built tool installed where the enrolling process finds it.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qenDuvoUtil/testing/tool_fixture.h"
#include "tests/support/files.h"

namespace qenduvoutil::testing {

class DesktopUserTest : public ToolTest {
 protected:
  static constexpr char kUser[] = "zeddesk";
  static constexpr char kUserHome[] = "/var/lib/zeddesk";

  void SetUp() override {
    ToolTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(std::system("useradd --create-home --home-dir /var/lib/zeddesk --shell /bin/bash zeddesk"), 0);
    std::filesystem::create_directories(std::string(kHome) + "/bin");
    std::filesystem::create_symlink(QEN_DUVO_UTIL, std::string(kHome) + "/bin/qenDuvoUtil");
    savedPath_ = std::getenv("PATH");
    setenv("PATH", (bin_.Path().string() + ":" + savedPath_).c_str(), 1);
    Session("active");
  }
  void TearDown() override {
    if (!savedPath_.empty()) setenv("PATH", savedPath_.c_str(), 1);
  }

  // The login manager's answer for the user's one local graphical session.
  void Session(const std::string& state) {
    const passwd* account = getpwnam(kUser);
    ASSERT_NE(account, nullptr);
    const std::string uid = std::to_string(account->pw_uid);
    qentest::WriteFile(bin_ / "loginctl",
                       "#!/bin/bash\ncase $1 in\n"
                       "list-sessions) echo ' 2 " + uid + " zeddesk seat0' ;;\n"
                       "show-session) printf 'Id=2\\nName=zeddesk\\nUser=" + uid + "\\nState=" + state +
                           "\\nType=x11\\nRemote=no\\n' ;;\nesac\n");
    std::filesystem::permissions(bin_ / "loginctl", std::filesystem::perms(0755));
  }

  // Gives everything below the user's home folder to the user.
  static void OwnHome() {
    ASSERT_EQ(std::system("chown -R zeddesk: /var/lib/zeddesk"), 0);
  }

 private:
  qentest::TempDir bin_;
  std::string savedPath_;
};

}  // namespace qenduvoutil::testing
