#pragma once
// Test helper for open enrollment in the sandbox: a throw-away desktop user with a home
// folder, a login-manager stand-in that reports that user's graphical session, and the built
// tool installed where the enrolling process finds it. Made in a test's SetUp, inside the
// sandbox only.

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commonUtils/configutil/configutil.h"
#include "tests/support/files.h"

namespace qenduvoutil::testing {

class DesktopUser {
 public:
  static constexpr char kName[] = "zeddesk";
  static constexpr char kHome[] = "/var/lib/zeddesk";

  // The user, the tool in the installation's program folder, and the stand-in first on the
  // search path with an active session.
  void Create() {
    ASSERT_EQ(std::system("useradd --create-home --home-dir /var/lib/zeddesk --shell /bin/bash zeddesk"), 0);
    const std::string bin = configutil::BinDirectory();
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(QEN_DUVO_UTIL, bin + "/qenDuvoUtil");
    savedPath_ = std::getenv("PATH");
    setenv("PATH", (standIns_.Path().string() + ":" + savedPath_).c_str(), 1);
    Session("active");
  }
  ~DesktopUser() {
    if (!savedPath_.empty()) setenv("PATH", savedPath_.c_str(), 1);
  }

  // The login manager's answer for the user's one local graphical session.
  void Session(const std::string& state) {
    const passwd* account = getpwnam(kName);
    ASSERT_NE(account, nullptr);
    const std::string uid = std::to_string(account->pw_uid);
    qentest::WriteFile(standIns_ / "loginctl",
                       "#!/bin/bash\ncase $1 in\n"
                       "list-sessions) echo ' 2 " + uid + " zeddesk seat0' ;;\n"
                       "show-session) printf 'Id=2\\nName=zeddesk\\nUser=" + uid + "\\nState=" + state +
                           "\\nType=x11\\nRemote=no\\n' ;;\nesac\n");
    std::filesystem::permissions(standIns_ / "loginctl", std::filesystem::perms(0755));
  }

  // A path below the home folder.
  static std::string Home(const std::string& path) { return std::string(kHome) + "/" + path; }

  // Gives everything below the home folder to the user.
  static void OwnHome() { ASSERT_EQ(std::system("chown -R zeddesk: /var/lib/zeddesk"), 0); }

 private:
  qentest::TempDir standIns_;
  std::string savedPath_;
};

}  // namespace qenduvoutil::testing
