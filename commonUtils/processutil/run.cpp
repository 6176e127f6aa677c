#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/errorutil/text.h"
#include "commonUtils/sysutil/file.h"
#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/processutil/spawn.h"
#include "logger/logger.h"

namespace processutil {
namespace {

using sysutil::File;

constexpr std::string_view kRun = "Process.Run";
constexpr int64_t kDefaultTimeoutSeconds = 300;

// Shared by the caller and the tasks that copy the output and wait for the child, which may
// outlive the caller after a time-out.
struct RunState {
  std::mutex mutex;
  std::condition_variable finished;
  std::string out;
  std::string errOut;
  bool exited = false;  // the child ended; its id stays reserved until it is reaped
  bool done = false;    // reaped and all output copied
  errorutil::Error exitErr;
  std::thread copier;  // joined by the waiting task once the child is reaped
};

// Copies both pipes into the captures until both are closed.
void CopyOutput(const std::shared_ptr<RunState>& state, File out, File errOut) {
  pollfd fds[2] = {{out.Fd(), POLLIN, 0}, {errOut.Fd(), POLLIN, 0}};
  std::string RunState::*captures[2] = {&RunState::out, &RunState::errOut};
  int open = 2;
  char buffer[16 * 1024];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      const std::lock_guard lock(state->mutex);
      (state.get()->*captures[i]).append(buffer, static_cast<size_t>(n));
    }
  }
}

// Waits for the child without reaping it first, so that a time-out never signals an id that
// was already handed to another process.
void AwaitChild(const std::shared_ptr<RunState>& state, pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    const std::lock_guard lock(state->mutex);
    state->exited = true;
  }
  const int status = WaitForExit(pid);
  state->copier.join();
  const std::lock_guard lock(state->mutex);
  state->exitErr = ExitError(status);
  state->done = true;
  state->finished.notify_all();
}

struct Pipe {
  File read;
  File write;
};

errorutil::Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {{}, errorutil::StepError("making a pipe", errno)};
  return {{File(fds[0]), File(fds[1])}, {}};
}

}  // namespace

RunResult Process::Run() {
  if (AppPath.empty()) return {{}, {}, errorutil::Errorf(kRun, "empty command path provided")};
  auto [path, err] = LookPath(AppPath);
  if (err) return {{}, {}, err};

  const File null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return {{}, {}, errorutil::StepError("opening /dev/null", errno)};
  auto out = MakePipe();
  if (out.err) return {{}, {}, out.err};
  auto errOut = MakePipe();
  if (errOut.err) return {{}, {}, errOut.err};

  SpawnRequest request{.path = path, .argv = {AppPath}, .env = EnvironmentWith(Env),
                       .fds = {null.Fd(), out.value.write.Fd(), errOut.value.write.Fd()},
                       .newSession = false, .identity = std::nullopt};
  request.argv.insert(request.argv.end(), Args.begin(), Args.end());
  request.fds.insert(request.fds.end(), ExtraFiles.begin(), ExtraFiles.end());
  const auto [pid, spawnErr] = Spawn(request);
  if (spawnErr) return {{}, {}, errorutil::Errorf("exec", "{}: {}", errorutil::Quote(AppPath), spawnErr)};
  // The child holds its own copies; a failed close of ours changes nothing for it.
  (void)out.value.write.Close();
  (void)errOut.value.write.Close();

  auto state = std::make_shared<RunState>();
  try {
    state->copier = std::thread(CopyOutput, state, std::move(out.value.read), std::move(errOut.value.read));
    std::thread(AwaitChild, state, pid).detach();
  } catch (const std::system_error& e) {
    kill(pid, SIGKILL);
    WaitForExit(pid);
    if (state->copier.joinable()) state->copier.join();
    return {{}, {}, errorutil::Errorf(kRun, "starting a task: {}", e.what())};
  }

  std::unique_lock lock(state->mutex);
  if (Timeout == 0) Timeout = kDefaultTimeoutSeconds;
  if (Timeout < 0) {
    state->finished.wait(lock, [&] { return state->done; });
    return {std::move(state->out), std::move(state->errOut), state->exitErr};
  }
  // The deadline becomes nanoseconds in 64 bits and then whole seconds in a time_t, 32 bits
  // wide on some targets: 2^30 s (34 years) is far beyond any real limit and fits both.
  const std::chrono::seconds limit(std::min<int64_t>(Timeout, int64_t{1} << 30));
  if (state->finished.wait_for(lock, limit, [&] { return state->done; })) {
    if (state->exitErr) {
      return {std::move(state->out), std::move(state->errOut),
              errorutil::Errorf(kRun, "completed with error: {}", state->exitErr)};
    }
    return {std::move(state->out), std::move(state->errOut), {}};
  }
  if (!state->exited && kill(pid, SIGTERM) != 0) {
    logger::E("Process.Run: {}", errorutil::StepError("signalling the process", errno));
  }
  return {{}, state->errOut, errorutil::Errorf(kRun, "timeout reached, process killed")};
}

}  // namespace processutil
