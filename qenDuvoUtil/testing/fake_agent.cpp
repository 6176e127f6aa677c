#include "qenDuvoUtil/testing/fake_agent.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "qenDuvoAgent/commandsocket/client.h"

namespace qenduvoutil::testing {

FakeAgent::FakeAgent(Enrollment enrollment, std::chrono::milliseconds stopTime)
    : enrollment_(enrollment), stopTime_(stopTime) {
  std::string pattern = (std::filesystem::temp_directory_path() / "fakeagent-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  record_ = dir_ + "/calls";
}

FakeAgent::~FakeAgent() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

errorutil::Error FakeAgent::Start() {
  const std::string socket = commandsocket::SocketPath();
  // A socket file left by an earlier agent is removed so that the new child can take the path.
  std::filesystem::remove(socket);
  const std::string stopMs = std::to_string(stopTime_.count());
  const char* const argv[] = {QEN_FAKE_AGENT, record_.c_str(),
                              enrollment_ == Enrollment::Enrolled ? "enrolled" : "from-store", stopMs.c_str(),
                              nullptr};
  pid_ = fork();
  if (pid_ < 0) return errorutil::Error("fork failed");
  if (pid_ == 0) {
    // Nothing but the exec: the test process has threads, whose locks the child may hold.
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  // 500 tries with 10 ms pauses wait about five seconds; a failed exec also ends in this timeout.
  for (int i = 0; i < 500; ++i) {
    commandsocket::Client client;
    if (!client.Connect(socket)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return errorutil::Error("the fake agent's socket never came up");
}

std::vector<std::string> FakeAgent::Calls() const {
  std::vector<std::string> calls;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

bool FakeAgent::Ended(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // Clearing the pid keeps the destructor from killing an unrelated process that was given the
      // same number.
      pid_ = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qenduvoutil::testing
