#include "commonUtils/processutil/spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/syncutil/task.h"
#include "logger/logger.h"

extern char** environ;

namespace processutil {
namespace {

// What the child reports through the status pipe when a step fails before the program runs.
enum class Step : int { Session, ProcessGroup, Groups, GroupId, UserId, Descriptors, Exec };

const char* StepName(Step step) {
  switch (step) {
    case Step::Session: return "starting a new session";
    case Step::ProcessGroup: return "starting a new process group";
    case Step::Groups: return "setting the groups";
    case Step::GroupId: return "setting the group id";
    case Step::UserId: return "setting the user id";
    case Step::Descriptors: return "arranging the descriptors";
    case Step::Exec: return "";
  }
  return "";
}

struct Report {
  Step step;
  int errnum;
};

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int HighestDescriptorBound() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

// Reports the failed step and errno to the parent and ends the child.
[[noreturn]] void Fail(int status, Step step) {
  const Report report{step, errno};
  while (write(status, &report, sizeof report) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Closes every descriptor from `first` to `last`; `bound` limits the fallback loop on kernels
// without close_range.
void CloseFrom(int first, unsigned last, int bound) {
  if (first < 0 || static_cast<unsigned>(first) > last) return;
  if (close_range(static_cast<unsigned>(first), last, 0) == 0) return;
  for (int fd = first; fd < bound && static_cast<unsigned>(fd) <= last; ++fd) close(fd);
}

// Runs in the child between fork and exec: only async-signal-safe calls, no allocation.
// `moved` has room for one descriptor per source.
[[noreturn]] void Child(const SpawnRequest& request, char* const* argv, char* const* envp,
                        const int* sources, int* moved, int count, int status, int bound) {
  // Dispositions go back to default while every signal is still blocked, so no handler of
  // the parent can run here; the mask is emptied last.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);

  if (request.newSession && setsid() < 0) Fail(status, Step::Session);
  if (request.newProcessGroup && !request.newSession && setpgid(0, 0) < 0) Fail(status, Step::ProcessGroup);
  if (const auto& id = request.identity) {
    // Regain root first (the agent's real user id is root), so the switch below is complete
    // even when the parent runs with the service account's effective id.
    if (geteuid() != 0 && seteuid(0) != 0) Fail(status, Step::UserId);
    if (setgroups(id->groups.size(), id->groups.data()) != 0) Fail(status, Step::Groups);
    if (setresgid(id->gid, id->gid, id->gid) != 0) Fail(status, Step::GroupId);
    if (setresuid(id->uid, id->uid, id->uid) != 0) Fail(status, Step::UserId);
  }

  // Every source and the status pipe are first copied above the target range, so no target
  // overwrites a descriptor still to be copied.
  const int lifted = fcntl(status, F_DUPFD_CLOEXEC, count);
  if (lifted < 0) Fail(status, Step::Descriptors);
  status = lifted;
  for (int i = 0; i < count; ++i) {
    moved[i] = sources[i] < 0 ? -1 : fcntl(sources[i], F_DUPFD_CLOEXEC, count);
    if (sources[i] >= 0 && moved[i] < 0) Fail(status, Step::Descriptors);
  }
  for (int i = 0; i < count; ++i) {
    if (moved[i] < 0) {
      close(i);
    } else if (dup2(moved[i], i) < 0) {
      Fail(status, Step::Descriptors);
    }
  }
  CloseFrom(count, static_cast<unsigned>(status) - 1, bound);
  CloseFrom(status + 1, ~0U, bound);

  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(request.path.c_str(), argv, envp);
  Fail(status, Step::Exec);
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> all;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) all.emplace_back(*entry);
  all.insert(all.end(), extra.begin(), extra.end());
  // Programs read the first entry of a name, so only the last one given is kept: a caller's
  // entry replaces an inherited one.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> env;
  for (auto entry = all.rbegin(); entry != all.rend(); ++entry) {
    if (seen.insert(std::string_view(*entry).substr(0, entry->find('='))).second) env.push_back(*entry);
  }
  std::reverse(env.begin(), env.end());
  return env;
}

errorutil::Result<pid_t> Spawn(const SpawnRequest& request) {
  // Everything the child needs is prepared here: it must not allocate.
  const std::vector<char*> argv = Pointers(request.argv);
  const std::vector<char*> envp = Pointers(request.env);
  std::vector<int> sources = request.fds;
  for (int& fd : sources) {
    if (fd >= 0 && fcntl(fd, F_GETFD) < 0) fd = -1;
  }
  std::vector<int> moved(sources.size());
  const int bound = HighestDescriptorBound();

  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return {-1, errorutil::StepError("making a pipe", errno)};

  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = fork();
  if (pid == 0) {
    close(status[0]);
    Child(request, argv.data(), envp.data(), sources.data(), moved.data(),
          static_cast<int>(sources.size()), status[1], bound);
  }
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(status[1]);
  if (pid < 0) {
    close(status[0]);
    return {-1, errorutil::StepError("forking", forkError)};
  }

  // The pipe closes on a successful exec; otherwise the child's report arrives.
  Report report{};
  ssize_t got;
  while ((got = read(status[0], &report, sizeof report)) < 0 && errno == EINTR) {
  }
  close(status[0]);
  if (got == 0) return {pid, {}};
  (void)WaitForExit(pid);
  if (got != static_cast<ssize_t>(sizeof report)) {
    return {-1, errorutil::Error("the child ended before starting the program")};
  }
  if (report.step == Step::Exec) return {-1, errorutil::Error(errorutil::SystemErrorText(report.errnum))};
  return {-1, errorutil::StepError(StepName(report.step), report.errnum)};
}

errorutil::Result<int> WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {0, errorutil::StepError("waiting for the process", errno)};
  }
  return {status, {}};
}

void ReapWhenDone(pid_t pid) {
  if (auto err = syncutil::SpawnDetached("reaping a process", [pid] { (void)WaitForExit(pid); })) {
    logger::E("ReapWhenDone: starting the reaper of process {}: {}", pid, err);
  }
}

errorutil::Error ExitError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return errorutil::Error(fmt::format("exit status {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* name = sigdescr_np(WTERMSIG(status));
    return errorutil::Error(fmt::format("signal: {}", name ? name : std::to_string(WTERMSIG(status))));
  }
  return errorutil::Error(fmt::format("wait status {}", status));
}

}  // namespace processutil
