#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/commandsocket/testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace commandsocket {
namespace {

using testing::CountEntries;

// Connection tasks end on their own once their peers have gone; give them a moment.
bool SettlesAt(size_t threads, size_t descriptors) {
  return qentest::Eventually([&] {
    return CountEntries("/proc/self/task") == threads && CountEntries("/proc/self/fd") == descriptors;
  });
}

// 50 clients make 200 calls each at the same time: half on a connection of their own per
// call, half on one connection kept by the client.
TEST(LoadTest, ConcurrentClientsAreAllAnsweredAndNothingIsLeftOver) {
  testing::Gate gate;
  testing::RunningServer server;
  ASSERT_FALSE(server.Start(testing::TestService(gate)));
  server.AwaitFirstPass();
  const size_t threads = CountEntries("/proc/self/task");
  const size_t descriptors = CountEntries("/proc/self/fd");

  constexpr int kClients = 50;
  constexpr int kCalls = 200;
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        Client kept;
        if (kept.Connect(server.Path())) {
          wrong += kCalls;
          return;
        }
        for (int i = 0; i < kCalls; ++i) {
          const std::string arg = fmt::format("client {} call {}", c, i);
          errorutil::Result<std::string> result;
          if (i % 2 == 0) {
            Client fresh;
            if (auto err = fresh.Connect(server.Path())) {
              result.err = err;
            } else {
              result = fresh.Call("APICommand.Echo", arg);
            }
          } else {
            result = kept.Call("APICommand.Echo", arg);
          }
          ++(!result.err && result.value == arg ? answered : wrong);
        }
      });
    }
  }
  EXPECT_EQ(answered, kClients * kCalls);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(SettlesAt(threads, descriptors))
      << "threads " << CountEntries("/proc/self/task") << " (was " << threads << "), descriptors "
      << CountEntries("/proc/self/fd") << " (was " << descriptors << ")";
}

}  // namespace
}  // namespace commandsocket
