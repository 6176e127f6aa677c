#include "qenDuvoUtil/testing/fake_agent.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "commonUtils/sysutil/file.h"
#include "datainterface/agentsettings.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/commandsocket/listen.h"

namespace qenduvoutil::testing {
namespace {

using commandsocket::Operation;

void Record(const std::string& path, std::string_view operation, std::string_view argument) {
  const sysutil::File file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  (void)sysutil::WriteAll(file.Fd(), fmt::format("{} {}\n", operation, argument));
}

// The agent's replies; the operations that need an enrolled device refuse as the agent does.
commandsocket::Service AgentService(const std::string& record, FakeAgent::Enrollment enrollment,
                                    std::chrono::milliseconds stopTime) {
  auto enrolled = [enrollment] {
    return enrollment == FakeAgent::Enrollment::Enrolled || datainterface::IsEnrolled();
  };
  auto operation = [&record, enrolled](std::string name, bool needsEnrollment,
                                       std::function<errorutil::Error(const std::string&, std::string&)> reply) {
    return Operation([=](const std::string& arg, std::string& out) {
      Record(record, name, arg);
      if (needsEnrollment && !enrolled()) return errorutil::Errorf(name, "device is not enrolled");
      return reply(arg, out);
    });
  };
  auto fixed = [](std::string text) {
    return [text](const std::string&, std::string& out) {
      out = text;
      return errorutil::Error();
    };
  };
  commandsocket::Service service{"APICommand", {}};
  service.operations["StartService"] = operation("StartService", false, fixed("Restart service succeeded"));
  service.operations["StopService"] = operation("StopService", false, [stopTime](const std::string&, std::string& out) {
    out = "Stop service succeeded";
    // The agent ends once the reply is on its way.
    std::thread([stopTime] {
      std::this_thread::sleep_for(stopTime);
      _exit(0);
    }).detach();
    return errorutil::Error();
  });
  service.operations["SendBeacon"] = operation("SendBeacon", true, fixed("Beacon queued successfully"));
  service.operations["SendSample"] = operation("SendSample", true, [](const std::string& arg, std::string& out) {
    static const std::set<std::string> kKinds = {"all",     "system",      "network",    "profile",
                                                 "security", "application", "certificate"};
    if (!kKinds.contains(arg)) return errorutil::Errorf("SendSample", "invalid argument: {}", arg);
    out = arg + " sample queued successfully";
    return errorutil::Error();
  });
  service.operations["SyncSensor"] = operation("SyncSensor", true, fixed("sync sensor initiated"));
  service.operations["SyncDSMClient"] = operation("SyncDSMClient", true, fixed("sync dsm client initiated"));
  service.operations["UpgradeDuvo"] = operation("UpgradeDuvo", true, fixed("upgrade check initiated"));
  return service;
}

}  // namespace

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
  std::filesystem::remove(socket);
  pid_ = fork();
  if (pid_ < 0) return errorutil::Error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_NAME, "qenDuvoAgent");
    commandsocket::listenCommands(AgentService(record_, enrollment_, stopTime_), [] {});
    _exit(1);
  }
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
      pid_ = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qenduvoutil::testing
