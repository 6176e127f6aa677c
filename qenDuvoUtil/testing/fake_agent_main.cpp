// The stand-in agent's own program (see fake_agent.h): serves the agent's command socket with
// the replies of the agent's operations and records every call.
//   fake-agent <record file> <enrolled|from-store> <milliseconds to end after StopService>
// A program of its own and not a fork of the test: a fork of a threaded process may inherit a
// lock some other thread held, and hang on it.

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "commonUtils/sysutil/file.h"
#include "datainterface/agentsettings.h"
#include "qenDuvoAgent/commandsocket/listen.h"

namespace {

using commandsocket::Operation;

void Record(const std::string& path, std::string_view operation, std::string_view argument) {
  const sysutil::File file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  (void)sysutil::WriteAll(file.Fd(), fmt::format("{} {}\n", operation, argument));
}

// The agent's replies; the operations that need an enrolled device refuse as the agent does.
commandsocket::Service AgentService(const std::string& record, bool alwaysEnrolled,
                                    std::chrono::milliseconds stopTime) {
  auto operation = [record, alwaysEnrolled](std::string name, bool needsEnrollment,
                                            std::function<errorutil::Error(const std::string&, std::string&)> reply) {
    return Operation([=](const std::string& arg, std::string& out) {
      Record(record, name, arg);
      if (needsEnrollment && !alwaysEnrolled && !datainterface::IsEnrolled()) {
        return errorutil::Errorf(name, "device is not enrolled");
      }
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

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  // The tool knows the agent by its process name.
  prctl(PR_SET_NAME, "qenDuvoAgent");
  const std::string enrollment = argv[2];
  commandsocket::listenCommands(
      AgentService(argv[1], enrollment == "enrolled", std::chrono::milliseconds(std::atol(argv[3]))), [] {});
  return 1;
}
