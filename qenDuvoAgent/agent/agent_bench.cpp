// The real qenDuvoAgent program in the sandbox (the benchmark moves itself there): the time
// from start to a served socket, and the resident memory of an idle enrolled agent with every
// default job scheduled.

#include "commonUtils/configutil/configutil.h"
#include "databaseutil/handle.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "tests/support/sandbox.h"

#include <benchmark/benchmark.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace agent {
namespace {

using Clock = std::chrono::steady_clock;

// err carries the first failure forward, so a later step does not run on a handle that was not
// made or initialized.
void Setting(const std::string& key, const std::string& value) {
  auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::AgentSettings);
  if (!err) err = handle->Initialize();
  if (!err) err = handle->Insert(databaseutil::KeyValue{key, value});
}

// The folders an installation gives the service account.
const passwd* PrepareInstallation() {
  // getpwnam returns storage of the C library: it is not freed, and a later lookup may overwrite
  // it.
  const passwd* account = getpwnam("qenuser");
  if (account == nullptr) return nullptr;
  for (const std::string& folder : {configutil::DataDirectory(), configutil::IPCDirectory(),
                                    std::string("/var/log/qen-duvo")}) {
    std::filesystem::create_directories(folder);
    // The agent runs with the account as its effective user, so it needs to own these folders to
    // write there. A null result makes the benchmarks skip.
    if (chown(folder.c_str(), account->pw_uid, account->pw_gid) != 0) return nullptr;
  }
  std::ofstream("/proc/self/comm") << "qenDuvoUtil";  // a caller the agent serves
  return account;
}

pid_t StartAgent(const passwd& account) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The group changes first, because giving up the effective root user also gives up the right
    // to set groups. The real ids stay 0, as they are when the service starts the agent.
    if (setresgid(0, account.pw_gid, account.pw_gid) != 0 || setresuid(0, account.pw_uid, account.pw_uid) != 0) {
      _exit(126);
    }
    // execl returns only when it fails. _exit then ends the child without running the exit
    // handlers and buffered output it copied from the benchmark.
    execl(QEN_AGENT_PROGRAM, "qenDuvoAgent", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Tries a new client every 200 microseconds, which keeps the delay added to the measured start
// small, and gives up after ten seconds. Connect returns an error, so a false value means
// connected.
bool AwaitSocket() {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    commandsocket::Client client;
    if (!client.Connect(commandsocket::SocketPath())) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

void StopAgent(pid_t pid) {
  (void)commandsocket::ExecuteDuvoCommand("StopService", "stop");
  // Waits for the process to be gone, so the next iteration does not meet a running copy or its
  // socket.
  waitpid(pid, nullptr, 0);
}

// One kB figure of /proc/<pid>/status: "VmRSS" is all resident memory, mostly the shared
// libraries' pages; "RssAnon" is what the agent itself holds (heap, stacks, library data).
int64_t StatusKB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // For "VmRSS:    5120 kB" the text after the colon goes to stoll, which skips the blanks,
    // stops at the unit and gives 5120. The result is -1 when the field or the whole status file
    // is missing.
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

void BM_StartToSocketReady(benchmark::State& state) {
  const passwd* account = PrepareInstallation();
  if (account == nullptr) return state.SkipWithError("no installation folders for the service account");
  for (auto _ : state) {
    const auto start = Clock::now();
    const pid_t pid = StartAgent(*account);
    if (!AwaitSocket()) return state.SkipWithError("the agent did not serve");
    // The time is taken before StopAgent, so ending the agent is not part of it.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    StopAgent(pid);
  }
}
// Manual time makes the library use the value given to SetIterationTime. The count is fixed at 20
// because an iteration starts and stops a whole process.
BENCHMARK(BM_StartToSocketReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_IdleEnrolledResidentMemory(benchmark::State& state) {
  const passwd* account = PrepareInstallation();
  if (account == nullptr) return state.SkipWithError("no installation folders for the service account");
  Setting("Beacon.Server", "127.0.0.1:1");
  Setting("Beacon.AppPath", "/checkin");
  Setting("SKService.BeaconIntervalSec", "15");
  Setting("SKService.TransmitIntervalSec", "60");
  // Both startup delays are far longer than the one-second wait below, so the figures are those of
  // an agent whose jobs are scheduled but have not run.
  Setting("SKService.BeaconStartupDelaySec", "60");
  Setting("SKService.TransmitStartupDelaySec", "60");
  Setting("EnableAutomaticUpdates", "1");
  int64_t residentKB = 0;
  int64_t anonymousKB = 0;
  for (auto _ : state) {
    const pid_t pid = StartAgent(*account);
    if (!AwaitSocket()) return state.SkipWithError("the agent did not serve");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // settled, no job due yet
    // Both figures are read before the stop, since the process's status file goes away with it.
    residentKB = StatusKB(pid, "VmRSS");
    anonymousKB = StatusKB(pid, "RssAnon");
    StopAgent(pid);
  }
  state.counters["resident_kB"] = static_cast<double>(residentKB);
  state.counters["anonymous_kB"] = static_cast<double>(anonymousKB);
}
// The results are the two counters, not the time; one iteration gives the single reading they
// report.
BENCHMARK(BM_IdleEnrolledResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace agent

// Run as root outside the sandbox, the program replaces itself with the sandbox script, which
// starts it again inside; InSandbox is then true and the benchmarks run. Without root it prints a
// note and ends with 0, so a plain run counts as skipped and not as failed.
int main(int argc, char** argv) {
  // The agent's fixed folders exist only inside the sandbox: move there first.
  if (geteuid() == 0 && !qentest::InSandbox()) {
    std::vector<char*> args{const_cast<char*>(QEN_SOURCE_DIR "/tests/sandbox"), const_cast<char*>("--pid"),
                            const_cast<char*>("/proc/self/exe")};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // The link is resolved here because in the script's process /proc/self/exe would name another
    // program. self has to live until execv, as args holds a pointer into it.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    args[2] = self.data();
    // execv returns only when it fails, hence the 1.
    execv(args[0], args.data());
    return 1;
  }
  // Comes after the restart, because Initialize takes the flags it knows out of argv and the new
  // process needs them all.
  benchmark::Initialize(&argc, argv);
  if (!qentest::InSandbox()) {
    std::fprintf(stderr, "agent_bench: needs root, to run inside tests/sandbox; skipped\n");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
