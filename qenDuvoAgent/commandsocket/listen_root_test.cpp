#include "qenDuvoAgent/commandsocket/listen.h"

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/startable.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace commandsocket {
namespace {

// Whether the socket file stands and listens: it is handed to the service account only
// after listen, so no call meets a file that refuses connections.
bool SocketReady(uid_t account) {
  struct stat info {};
  return lstat(SocketPath().c_str(), &info) == 0 && info.st_uid == account;
}

// The agent's side, run in a child process: the socket task on this thread, and a caller
// on another that is first refused under the test's own name, then served as the tool,
// then interrupts the agent.
[[noreturn]] void RunAgent(uid_t account) {
  std::thread caller([account] {
    for (int i = 0; i < 2000 && !SocketReady(account); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "refused: %s\n", ExecuteDuvoCommand("Echo", "-").Text().c_str());
    qentest::WriteFile("/proc/self/comm", "qenDuvoUtil");  // the process's name, not this thread's
    if (!ExecuteDuvoCommand("Echo", "-")) std::fprintf(stderr, "answered\n");
    // Raised on this thread, the signal is handled before raise returns, so it has arrived
    // before the next connection. A signal to the process may be handled by another thread
    // only after the next pass has looked, and would then wait for one more connection.
    raise(SIGINT);
    (void)ExecuteDuvoCommand("Echo", "-");  // the loop notices the interrupt at its next pass
  });
  caller.detach();
  Service service{"APICommand", {}};
  service.operations["Echo"] = [](const std::string& arg, std::string& reply) {
    reply = arg;
    return errorutil::Error();
  };
  listenCommands(std::move(service), [] { std::fprintf(stderr, "stopped\n"); });
  std::fprintf(stderr, "no socket\n");
  std::exit(1);
}

TEST(ListenCommandsRoot, ServesCheckedPeersOnTheAgentSocketUntilAnInterrupt) {
  QEN_REQUIRE_SANDBOX();
  QEN_REQUIRE_STARTABLE_PROGRAMS();  // the death test starts the test program again
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string directory = configutil::IPCDirectory();
  ASSERT_FALSE(filesystemutil::Exists(directory));
  const passwd* account = getpwnam("qenuser");
  ASSERT_NE(account, nullptr);

  EXPECT_EXIT(RunAgent(account->pw_uid), ::testing::ExitedWithCode(0),
              "refused: unexpected EOF.*answered.*stopped");

  // The missing directory was made for the service account, and the socket file is its own.
  struct stat info {};
  ASSERT_EQ(lstat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, account->pw_uid);
  ASSERT_EQ(lstat(SocketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, account->pw_uid);
}

TEST(ListenCommandsRoot, AnOccupiedSocketPathLeavesTheAgentWithoutASocket) {
  QEN_REQUIRE_SANDBOX();
  ASSERT_FALSE(filesystemutil::CreateDirectory(configutil::IPCDirectory(), true, 0755));
  qentest::WriteFile(SocketPath(), "stale");
  const mode_t mask = umask(022);
  listenCommands({"APICommand", {}}, [] { FAIL() << "no interrupt without a socket"; });
  EXPECT_EQ(umask(mask), 022u) << "the process mask is restored";
  EXPECT_EQ(qentest::ReadFile(SocketPath()), "stale");
}

}  // namespace
}  // namespace commandsocket
