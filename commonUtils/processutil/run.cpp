#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <memory>
#include <optional>
#include <utility>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/errorutil/text.h"
#include "commonUtils/processutil/child_watch.h"
#include "commonUtils/processutil/identity.h"
#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/processutil/spawn.h"
#include "commonUtils/syncutil/task.h"
#include "commonUtils/sysutil/account.h"
#include "commonUtils/sysutil/file.h"
#include "logger/logger.h"

namespace processutil {
namespace {

using sysutil::File;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kRun = "Process.Run";
constexpr int64_t kDefaultTimeoutSeconds = 300;
// Output that a process left behind by the program still holds open is read this long after
// the program has ended; then the program's own result is returned.
constexpr milliseconds kDrainAfterExit{1000};
// Between SIGTERM and SIGKILL to the process group of a program past its time limit.
constexpr milliseconds kTerminateGrace{3000};

struct Pipe {
  File read;
  File write;
};

errorutil::Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {{}, errorutil::StepError("making a pipe", errno)};
  return {{File(fds[0]), File(fds[1])}, {}};
}

// Appends what `fd` has ready to `into`, or drops it when `into` is null; false at the end of
// the output or on a read error.
bool ReadReady(int fd, std::string* into) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (into != nullptr) into->append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

int PollTimeout(Clock::time_point until, bool capped) {
  if (until == Clock::time_point::max()) return capped ? static_cast<int>(kExitCheckInterval.count()) : -1;
  auto left = std::max(std::chrono::ceil<milliseconds>(until - Clock::now()), milliseconds(0));
  if (capped) left = std::min(left, kExitCheckInterval);
  return static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
}

enum class Outcome { Exited, TimedOut, TooMuchOutput, Failed };

// The read ends of the program's standard output and standard error.
struct Outputs {
  File out;
  File errOut;
};

// Reads both outputs on the caller's own thread until the program has ended and its outputs
// are closed (or kDrainAfterExit has passed since it ended), until the deadline, or until an
// output holds more than `limit` bytes (0: no limit). What is read goes into `result`, or
// nowhere without one.
Outcome Capture(const ChildWatch& child, const Outputs& outputs, Clock::time_point deadline, int64_t limit,
                RunResult* result) {
  pollfd fds[3] = {{outputs.out.Fd(), POLLIN, 0}, {outputs.errOut.Fd(), POLLIN, 0}, {child.PollFd(), POLLIN, 0}};
  std::string* captures[2] = {result ? &result->out : nullptr, result ? &result->errOut : nullptr};
  std::optional<Clock::time_point> drainUntil;
  for (;;) {
    if (!drainUntil && child.Exited()) {
      drainUntil = Clock::now() + kDrainAfterExit;
      fds[2].fd = -1;
    }
    const bool outputOpen = fds[0].fd >= 0 || fds[1].fd >= 0;
    if (drainUntil && (!outputOpen || Clock::now() >= *drainUntil)) return Outcome::Exited;
    if (!drainUntil && Clock::now() >= deadline) return Outcome::TimedOut;
    const int timeout = PollTimeout(drainUntil.value_or(deadline), !drainUntil && child.PollFd() < 0);
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
      if (result) result->err = errorutil::StepError("waiting for output", errno);
      return Outcome::Failed;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0 && !ReadReady(fds[i].fd, captures[i])) fds[i].fd = -1;
      if (limit > 0 && captures[i] != nullptr && std::cmp_greater(captures[i]->size(), limit)) {
        return Outcome::TooMuchOutput;
      }
    }
  }
}

void SignalGroup(pid_t group, int sig) {
  if (kill(-group, sig) != 0 && errno != ESRCH) {
    logger::E("Process.Run: {}", errorutil::StepError("signalling the process", errno));
  }
}

// Past the time limit: the program's group gets SIGTERM now and SIGKILL after a grace
// period; the program is reaped last, so its group's id stays reserved until then. Its output
// is read and dropped meanwhile, so what it writes on its way out (a TERM trap's clean-up, the
// shell's report of a killed command) does not end it with SIGPIPE first.
void StopInBackground(std::shared_ptr<ChildWatch> child, std::shared_ptr<Outputs> outputs) {
  SignalGroup(child->Pid(), SIGTERM);
  const auto stop = [child, outputs](Clock::time_point graceEnd) {
    (void)Capture(*child, *outputs, graceEnd, 0, nullptr);
    SignalGroup(child->Pid(), SIGKILL);
    (void)WaitForExit(child->Pid());
  };
  if (syncutil::SpawnDetached("stopping a timed-out process", [stop] { stop(Clock::now() + kTerminateGrace); })) {
    stop(Clock::now());  // no thread to spare: stop it right away, without the grace
  }
}

}  // namespace

RunResult Process::Run() {
  if (AppPath.empty()) return {{}, {}, errorutil::Errorf(kRun, "empty command path provided")};
  auto [path, err] = LookPath(AppPath);
  if (err) return {{}, {}, err};
  std::optional<Identity> identity = RunIdentity();
  if (!User.empty()) {
    const auto [account, accountErr] = sysutil::LookupAccount(User);
    if (accountErr) return {{}, {}, errorutil::Errorf(kRun, "looking up the user [{}]: {}", User, accountErr)};
    identity = IdentityOf(account);
  }

  const File null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return {{}, {}, errorutil::StepError("opening /dev/null", errno)};
  auto out = MakePipe();
  if (out.err) return {{}, {}, out.err};
  auto errOut = MakePipe();
  if (errOut.err) return {{}, {}, errOut.err};

  SpawnRequest request{.path = path, .argv = {AppPath}, .env = ChildEnvironment(*this),
                       .fds = {null.Fd(), out.value.write.Fd(), errOut.value.write.Fd()},
                       .newSession = false, .newProcessGroup = true, .identity = std::move(identity)};
  request.argv.insert(request.argv.end(), Args.begin(), Args.end());
  request.fds.insert(request.fds.end(), ExtraFiles.begin(), ExtraFiles.end());
  const auto [pid, spawnErr] = Spawn(request);
  if (spawnErr) return {{}, {}, errorutil::Errorf("exec", "{}: {}", errorutil::Quote(AppPath), spawnErr)};
  // The child holds its own copies; a failed close of ours changes nothing for it.
  (void)out.value.write.Close();
  (void)errOut.value.write.Close();

  if (Timeout == 0) Timeout = kDefaultTimeoutSeconds;
  // The limit becomes nanoseconds in 64 bits: 2^30 s (34 years) is far beyond any real one.
  const Clock::time_point deadline =
      Timeout < 0 ? Clock::time_point::max()
                  : Clock::now() + std::chrono::seconds(std::min<int64_t>(Timeout, int64_t{1} << 30));
  auto child = std::make_shared<ChildWatch>(pid);
  auto outputs = std::make_shared<Outputs>(std::move(out.value.read), std::move(errOut.value.read));
  RunResult result;
  Outcome outcome = Outcome::Failed;
  try {
    outcome = Capture(*child, *outputs, deadline, OutputLimit, &result);
  } catch (const std::bad_alloc&) {
    result.err = errorutil::Error("capturing the output: out of memory");
  }
  if (outcome != Outcome::Exited) {
    StopInBackground(std::move(child), std::move(outputs));
    if (outcome == Outcome::Failed) return {{}, {}, errorutil::Wrap(kRun, result.err)};
    if (outcome == Outcome::TooMuchOutput) {
      return {{}, {}, errorutil::Errorf(kRun, "output beyond {} bytes, process killed", OutputLimit)};
    }
    return {{}, std::move(result.errOut), errorutil::Errorf(kRun, "timeout reached, process killed")};
  }

  const auto [status, waitErr] = WaitForExit(pid);
  if (waitErr) return {{}, {}, errorutil::Wrap(kRun, waitErr)};
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const errorutil::Error exitErr = ExitError(status);
  if (exitErr && Timeout >= 0) result.err = errorutil::Errorf(kRun, "completed with error: {}", exitErr);
  else result.err = exitErr;
  return result;
}

}  // namespace processutil
