// The console user as the agent finds it: the real process tree, seen from a program that runs
// with the agent's ids (real user root, effective user the service account), in a private PID
// namespace so that nothing above the test shows in the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/service_account.h"

namespace {

// loginctl with one session: the desktop user's, local, active and graphical.
constexpr char kLoginManager[] =
    "#!/bin/bash\n"
    "case $1 in\n"
    "list-sessions) echo ' 2 1501 deskuser seat0 tty2' ;;\n"
    "show-session) printf 'Id=2\\nName=deskuser\\nUser=1501\\nState=active\\nType=wayland\\nRemote=no\\n' ;;\n"
    "esac\n";

TEST(CurrentUserRoot, TheAgentFindsTheDesktopUserRaisedOrNot) {
  QEN_REQUIRE_SANDBOX();
  ASSERT_FALSE(processutil::FindAppPath({"pstree"}).err) << "the process tree comes from pstree (psmisc)";
  const qentest::AccountIds service = qentest::ServiceAccountIds();
  ASSERT_NE(service.uid, 0u);
  ASSERT_EQ(std::system("getent passwd deskuser >/dev/null || useradd --no-create-home --uid 1501 "
                        "--home-dir /nonexistent --shell /bin/bash deskuser"),
            0);
  const qentest::TempDir bin;
  ::chmod(bin.Path().c_str(), 0755);  // the service account runs what it holds
  qentest::WriteFile(bin / "loginctl", kLoginManager);
  ::chmod((bin / "loginctl").c_str(), 0755);

  for (const char* mode : {"", "raised"}) {
    processutil::Process agent;
    agent.AppPath = "setpriv";
    agent.Args = {"--ruid=0",
                  "--rgid=0",
                  "--euid=" + std::to_string(service.uid),
                  "--egid=" + std::to_string(service.gid),
                  "--clear-groups",
                  CURRENT_USER_PROBE,
                  mode};
    agent.Env = {"PATH=" + bin.Path().string() + ":" + std::getenv("PATH")};
    agent.Timeout = 60;
    const processutil::RunResult run = agent.Run();
    ASSERT_FALSE(run.err) << run.err.Text() << run.errOut;
    // Neither the caller's own account nor its shell's is a user's.
    EXPECT_EQ(run.out, "deskuser") << (*mode ? mode : "not raised");
  }
}

}  // namespace
