// Round trip of one call: on a new connection each time (connect, request, reply, close), as
// the tool and the agent call, and on a kept connection. The floor is the same request and
// reply bytes passed between two threads over a socket pair: what any server spends at
// least, two thread wake-ups. Read the calls as multiples of it.

#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/commandsocket/server.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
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

// Reads exactly `size` bytes; false at the end of the input.
bool ReadExactly(int fd, char* buffer, size_t size) {
  while (size > 0) {
    const ssize_t count = recv(fd, buffer, size, 0);
    if (count <= 0) return false;
    buffer += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

void PingPongFloor(benchmark::State& state) {
  // The bytes of an echo call on a kept connection, whose definitions went before.
  Encoder encoder;
  std::string request;
  std::string reply;
  encoder.Request(request, {"APICommand.Echo", 1});
  encoder.Text(request, "-");
  encoder.Response(reply, {"APICommand.Echo", 1, ""});
  encoder.Text(reply, "-");
  request.clear();
  reply.clear();
  encoder.Request(request, {"APICommand.Echo", 1});
  encoder.Text(request, "-");
  encoder.Response(reply, {"APICommand.Echo", 1, ""});
  encoder.Text(reply, "-");

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  std::jthread server([&] {
    std::string buffer(request.size(), '\0');
    while (ReadExactly(pair[1], buffer.data(), buffer.size())) {
      if (SendAll(pair[1], reply)) break;
    }
  });
  std::string buffer(reply.size(), '\0');
  for (auto _ : state) {
    if (SendAll(pair[0], request) || !ReadExactly(pair[0], buffer.data(), buffer.size())) {
      state.SkipWithError("ping-pong failed");
    }
  }
  shutdown(pair[0], SHUT_RDWR);
  server.join();
  close(pair[0]);
  close(pair[1]);
}

BENCHMARK(PingPongFloor)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();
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
