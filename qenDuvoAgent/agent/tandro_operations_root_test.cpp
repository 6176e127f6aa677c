// The remote-support operations as the agent runs them: real user root, effective user the
// service account.
#include "commonUtils/processutil/privileges.h"
#include "qenDuvoAgent/agent/tandro_operations.h"
#include "tests/support/sandbox.h"
#include "tests/support/service_account.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace agent {
namespace {

// Unregistering runs raised and, however it ends, leaves the process as the service account
// with the privilege lock free for the next raised section.
TEST(UnregisterTandroRoot, EndsAsTheServiceAccountWithThePrivilegeLockFree) {
  QEN_REQUIRE_SANDBOX();
  const qentest::AccountIds service = qentest::ServiceAccountIds();
  ASSERT_NE(service.uid, 0u);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(0, service.gid, service.gid) != 0 ||
        setresuid(0, service.uid, service.uid) != 0) {
      _exit(2);
    }
    processutil::InitPrivileges();
    std::string reply;
    const errorutil::Error err = UnregisterTandro("", reply);
    const bool dropped = geteuid() == service.uid && getegid() == service.gid;
    auto next = std::async(std::launch::async, [] {
      processutil::ElevatePrivileges();
      const bool raised = geteuid() == 0;
      processutil::DropPrivileges();
      return raised;
    });
    if (next.wait_for(std::chrono::seconds(10)) != std::future_status::ready) _exit(3);  // the lock stayed held
    // No remote-support application runs here: the unregistration fails.
    _exit(err.Text().starts_with("UnregisterWithTandro: ") && reply.empty() && dropped && next.get() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace agent
