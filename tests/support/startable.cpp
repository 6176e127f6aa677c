/*
 * Under an emulator, the test program forks and tries to exec itself, and a pipe tells the parent
 * how that went. The child sends errno only when execv returns. The answer is worked out once per
 * process and kept.
 */
#include "tests/support/startable.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qentest {
namespace {

// The test program is one of the build's programs: started to list no tests, it ends at once.
std::string TryStartingSelf() {
  if (Emulator() == nullptr) return "";
  std::error_code ignored;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
  int report[2];
  // Close-on-exec makes a successful exec shut the child's write end, which ends the parent's read
  // with 0 bytes.
  if (self.empty() || pipe2(report, O_CLOEXEC) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    const char* argv[] = {self.c_str(), "--gtest_list_tests", "--gtest_filter=-*", nullptr};
    execv(self.c_str(), const_cast<char* const*>(argv));
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    // _exit skips the exit handlers and buffered output inherited from the test process.
    _exit(127);
  }
  // While the parent held this end open, the read below would never see end of file.
  close(report[1]);
  int error = 0;
  ssize_t got = -1;
  if (pid > 0) {
    do got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);  // nothing read: the program started
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  // Only a whole errno counts as a failed start; a failed fork leaves got at -1 and also returns
  // empty.
  if (got != sizeof error) return "";
  return "the programs of this build cannot be started from here (" + self + ": " + std::strerror(error) +
         "): a cross build run in a user-mode emulator that the kernel does not know "
         "(scripts/build-armel --binfmt registers it)";
}

}  // namespace

std::string WhyBuildProgramsCannotStart() {
  static const std::string why = TryStartingSelf();
  return why;
}

}  // namespace qentest
