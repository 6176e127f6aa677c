#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "datainterface/testsupport.h"
#include "qenDuvoAgent/core/core.h"
#include "tests/support/files.h"

namespace {

// A program folder that is the whole search path: the text tools the scripts use, and
// stand-ins for pstree and loginctl only where a case gives them.
class CurrentUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"awk", "sort", "grep", "head", "sed", "tr", "cat", "dirname", "printf"}) {
      const std::string path = "/usr/bin/" + std::string(tool);
      std::filesystem::create_symlink(std::filesystem::exists(path) ? path : "/bin/" + std::string(tool),
                                      bin_ / tool);
    }
    saved_ = std::getenv("PATH");
    ::setenv("PATH", bin_.Path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_.c_str(), 1); }

  void Program(const std::string& name, const std::string& body) {
    qentest::WriteFile(bin_ / name, "#!/bin/bash\necho \"$*\" >>'" + bin_ / (name + ".calls") + "'\n" + body);
    ::chmod((bin_ / name).c_str(), 0755);
  }
  bool Called(const std::string& name) const { return std::filesystem::exists(bin_ / (name + ".calls")); }

  // loginctl answering for sessions "3" and "5" with the given properties.
  void Sessions(const std::string& three, const std::string& five) {
    Program("loginctl",
            "case $1 in\n"
            "list-sessions) printf ' 3 1001 one seat0\\n 5 1002 two seat0\\n' ;;\n"
            "show-session) case ${@: -1} in 3) printf '" + three + "' ;; 5) printf '" + five + "' ;; esac ;;\n"
            "esac\n");
  }

  qentest::TempDir bin_;
  std::string saved_;
};

constexpr char kLocalX11[] = "User=1001\\nName=zed-first\\nState=active\\nType=x11\\nRemote=no\\nId=3\\n";
constexpr char kLocalWayland[] = "Remote=no\\nUser=1002\\nName=zed-second\\nType=wayland\\nState=active\\nId=5\\n";

TEST_F(CurrentUserTest, UserChangeInTheProcessTreeDecides) {
  // The stand-ins' pids are beyond the kernel's largest: none of them is the caller's.
  Program("pstree",
          "echo 'systemd(5000001)---sshd(5000002)---sshd(5000003,zed-unknown-user)---bash(5000004,other)'\n");
  Sessions(kLocalX11, kLocalWayland);
  // An account the user database does not know is taken as found.
  EXPECT_EQ(core::GetCurrentUser(), "zed-unknown-user");
  EXPECT_FALSE(Called("loginctl"));
}

TEST_F(CurrentUserTest, SystemAccountInTheProcessTreeGivesNoneWithoutAskingSessions) {
  Program("pstree", "echo 'systemd(5000001)---login(5000002,root)---bash(5000003)'\n");
  Sessions(kLocalX11, kLocalWayland);
  EXPECT_EQ(core::GetCurrentUser(), "");
  EXPECT_FALSE(Called("loginctl"));
}

TEST_F(CurrentUserTest, TheCallersOwnAccountAndItsShellsAreNoUsers) {
  // As the agent's tree shows it outside a raised section: the caller and its shell as the
  // service account, the shell's pipeline on the lines below.
  const std::string caller = std::to_string(getpid());
  Program("pstree", "echo 'systemd(5000001)---agent(" + caller + ",daemon)---bash(5000002,daemon)-+-grep(5000003)'\n"
                    "echo '                                               `-pstree(5000004)'\n");
  Sessions(kLocalX11, kLocalWayland);
  EXPECT_EQ(core::GetCurrentUser(), "zed-first");
}

TEST_F(CurrentUserTest, FirstLocalActiveGraphicalSessionOnly) {
  struct Case {
    const char* name;
    std::string three;
    std::string five;
    const char* want;
  };
  const Case cases[] = {
      {"two matching sessions give the first, never both joined", kLocalX11, kLocalWayland, "zed-first"},
      {"remote session skipped", "Remote=yes\\nUser=1001\\nName=zed-first\\nState=active\\nType=x11\\n", kLocalWayland,
       "zed-second"},
      {"inactive and text sessions skipped", "Remote=no\\nUser=1\\nName=a\\nState=online\\nType=x11\\n",
       "Remote=no\\nUser=2\\nName=b\\nState=active\\nType=tty\\n", ""},
  };
  for (const Case& c : cases) {
    Sessions(c.three, c.five);  // no pstree on the path: its script prints nothing
    EXPECT_EQ(core::GetCurrentUser(), c.want) << c.name;
  }
}

TEST_F(CurrentUserTest, NoProgramsGiveNone) { EXPECT_EQ(core::GetCurrentUser(), ""); }

}  // namespace
