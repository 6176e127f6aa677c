// How long one run of the installed program takes: the version flag, and a beacon request
// answered by a stand-in agent on the real command socket. Runs inside tests/sandbox (it
// re-starts itself there), since the program logs to the fixed log folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qenDuvoUtil/testing/fake_agent.h"
#include "qenDuvoUtil/testing/run_tool.h"

namespace qenduvoutil::testing {
namespace {

void Run(benchmark::State& state, const std::vector<std::string>& args, const std::string& expected) {
  for (auto _ : state) {
    const ToolRun run = RunProgram(QEN_DUVO_UTIL, args);
    if (run.status != 0 || run.out != expected) state.SkipWithError(("unexpected result: " + run.err).c_str());
  }
}

// What starting any program costs on this machine, for comparison.
void BM_StartBaseline(benchmark::State& state) {
  for (auto _ : state) {
    if (RunProgram("/bin/true", {}).status != 0) state.SkipWithError("/bin/true failed");
  }
}
BENCHMARK(BM_StartBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Version(benchmark::State& state) { Run(state, {"-v"}, std::string(QEN_DUVO_VERSION_TEXT) + "\n"); }
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BeaconAgainstRunningAgent(benchmark::State& state) {
  FakeAgent agent(FakeAgent::Enrollment::Enrolled);
  if (agent.Start()) {
    state.SkipWithError("the stand-in agent did not start");
    return;
  }
  Run(state, {"beacon"}, "beacon queued successfully\n");
}
BENCHMARK(BM_BeaconAgainstRunningAgent)->Unit(benchmark::kMillisecond)->UseRealTime();

bool InSandbox() {
  const char* sandbox = std::getenv("QEN_SANDBOX");
  std::error_code err;
  return sandbox != nullptr && std::filesystem::read_symlink("/proc/self/ns/mnt", err).string() == sandbox;
}

}  // namespace
}  // namespace qenduvoutil::testing

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "qenduvoutil_bench: needs root to run inside tests/sandbox; skipped\n");
    return 0;
  }
  if (!qenduvoutil::testing::InSandbox() && std::getenv("QEN_SANDBOX") == nullptr) {
    std::vector<char*> args{const_cast<char*>(QEN_SOURCE_DIR "/tests/sandbox"), const_cast<char*>("--pid")};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    args.push_back(const_cast<char*>(self.c_str()));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror("qenduvoutil_bench: tests/sandbox");
    return 1;
  }
  if (!qenduvoutil::testing::InSandbox()) {
    std::fprintf(stderr, "qenduvoutil_bench: no sandbox here; skipped\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
