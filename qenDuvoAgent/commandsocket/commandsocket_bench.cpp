// Round trip of one call: on a new connection each time (connect, request, reply, close), as
// the tool and the agent call, and on a kept connection.

#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/commandsocket/server.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace commandsocket {
namespace {

// An echo server on a socket in a fresh temporary folder.
class ServerFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    std::string folder = (std::filesystem::temp_directory_path() / "commandsocket-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    folder_ = folder;
    path_ = folder_ + "/command.sock";
    server_ = std::make_unique<Server>(nullptr);
    Service service{"APICommand", {}};
    service.operations["Echo"] = [](const std::string& arg, std::string& reply) {
      reply = arg;
      return errorutil::Error();
    };
    if (server_->Register(std::move(service)) || server_->Listen(path_)) std::abort();
    loop_ = std::jthread([this] { server_->Serve(); });
  }
  void TearDown(const benchmark::State&) override {
    server_->Close();
    loop_.join();
    server_.reset();
    std::filesystem::remove_all(folder_);
  }

 protected:
  std::string folder_;
  std::string path_;
  std::unique_ptr<Server> server_;
  std::jthread loop_;
};

BENCHMARK_DEFINE_F(ServerFixture, CallOnNewConnection)(benchmark::State& state) {
  for (auto _ : state) {
    Client client;
    if (client.Connect(path_)) state.SkipWithError("connect failed");
    auto result = client.Call("APICommand.Echo", "-");
    if (result.err) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(result.value);
  }
}

BENCHMARK_DEFINE_F(ServerFixture, CallOnKeptConnection)(benchmark::State& state) {
  Client client;
  if (client.Connect(path_)) state.SkipWithError("connect failed");
  for (auto _ : state) {
    auto result = client.Call("APICommand.Echo", "-");
    if (result.err) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(result.value);
  }
}

BENCHMARK_REGISTER_F(ServerFixture, CallOnNewConnection)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK_REGISTER_F(ServerFixture, CallOnKeptConnection)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace commandsocket
