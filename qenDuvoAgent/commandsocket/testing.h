#pragma once
// Test helpers: a command-socket server on a temporary socket with a small method table.

#include "qenDuvoAgent/commandsocket/server.h"
#include "tests/support/files.h"
#include "tests/support/sync.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace commandsocket::testing {

using qentest::Gate;

// "APICommand" with Echo (the argument back), Fail (an error, its reply text set anyway),
// Empty (an empty reply), Wait (Echo once the gate opens) and Throw (an exception).
inline Service TestService(Gate& gate) {
  Service service{"APICommand", {}};
  service.operations["Echo"] = [](const std::string& arg, std::string& reply) {
    reply = arg;
    return errorutil::Error();
  };
  service.operations["Fail"] = [](const std::string&, std::string& reply) {
    reply = "not sent";
    return errorutil::Errorf("SendBeacon", "device is not enrolled");
  };
  service.operations["Empty"] = [](const std::string&, std::string&) { return errorutil::Error(); };
  service.operations["Wait"] = [&gate](const std::string& arg, std::string& reply) {
    gate.Pass();
    reply = arg;
    return errorutil::Error();
  };
  service.operations["Throw"] = [](const std::string& arg, std::string&) -> errorutil::Error {
    throw std::runtime_error(arg);
  };
  return service;
}

// Entries of a folder, such as the process's descriptors in /proc/self/fd.
inline size_t CountEntries(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// A server listening in a temporary folder, its accept loop on a task of its own.
class RunningServer {
 public:
  explicit RunningServer(PeerCheck check = {}, Limits limits = {}) : server_(std::move(check), limits) {}
  ~RunningServer() { Stop(); }

  errorutil::Error Start(Service service) {
    if (auto err = server_.Register(std::move(service))) return err;
    if (auto err = server_.Listen(path_)) return err;
    loop_ = std::jthread([this] {
      end_ = server_.Serve([this] {
        // Read before the pass is announced, so an interrupt raised after AwaitFirstPass is
        // seen at the next pass, never at this one.
        const bool interrupted = interrupt_.load();
        ++passes_;
        passes_.notify_all();
        return interrupted;
      });
    });
    return {};
  }
  void Stop() {
    server_.Close();
    if (loop_.joinable()) loop_.join();
  }
  void Interrupt() { interrupt_ = true; }
  // Returns once the accept loop has begun its first pass.
  void AwaitFirstPass() { passes_.wait(0); }
  Server::End WaitForEnd() {
    loop_.join();
    return end_;
  }
  const std::string& Path() const { return path_; }

 private:
  qentest::TempDir dir_;
  std::string path_ = dir_ / "command.sock";
  Server server_;
  std::atomic<bool> interrupt_{false};
  std::atomic<int> passes_{0};
  Server::End end_ = Server::End::Closed;
  std::jthread loop_;
};

}  // namespace commandsocket::testing
