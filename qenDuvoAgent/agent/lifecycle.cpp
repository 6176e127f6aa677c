#include "qenDuvoAgent/agent/lifecycle.h"

#include "commonUtils/httputil/limits.h"
#include "commonUtils/processutil/procname.h"
#include "commonUtils/syncutil/channel.h"
#include "commonUtils/sysutil/file.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/agentsettings.h"
#include "datainterface/logconfig.h"
#include "logger/logger.h"
#include "qenDuvoAgent/agent/apicommand.h"
#include "qenDuvoAgent/agent/jobs.h"
#include "qenDuvoAgent/agent/raised.h"
#include "qenDuvoAgent/agent/startup_chores.h"
#include "qenDuvoAgent/agent/task.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/commandsocket/listen.h"
#include "qenDuvoAgent/commandsocket/pending_replies.h"
#include "qenDuvoAgent/listeners/listeners.h"
#include "qenDuvoAgent/scheduler/scheduler.h"
#include "qenDuvoAgent/upgrader/upgrader.h"
#include "qenDuvoAgent/velmo/velmo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace agent {
namespace {

constexpr char kProgramName[] = "qenDuvoAgent";
// How long the exit waits for replies still being written, the stop request's among them.
constexpr auto kReplyWait = std::chrono::seconds(5);

// The service's state, guarded by gLifecycle, which serialises its transitions. The socket
// serves before start-up initialises the service, so a restart or a stop can come first: a
// restart then initialises the service as start-up would, and start-up leaves it be; after a
// stop, nothing initialises it again.
enum class Service { Starting, Running, Stopped };
std::mutex gLifecycle;
Service gService = Service::Starting;

syncutil::Channel<int>& ExitQueue() {
  static syncutil::Channel<int> queue(1);
  return queue;
}

velmo::Client& PushClient() {
  static velmo::Client client;
  return client;
}

void startVELMOClient() {
  logger::D("startVELMOClient ++");
  StartTask("startVELMOClient", [] { PushClient().Start(); });
  logger::D("startVELMOClient --");
}

void startEventListeners() {
  logger::D("startEventListeners ++");
  for (auto listener : {listeners::startNetworkChangeListener, listeners::startLoginListener,
                        listeners::startLogoutListener}) {
    // A listener logs its own failure, at debug level: many devices have no system bus.
    StartTask("startEventListeners", [listener] { (void)listener(); });
  }
  logger::D("startEventListeners --");
}

void initializeServiceLocked(bool fresh) {
  logger::I("initialize service");
  if (!datainterface::IsEnrolled()) return;
  scheduler::Initialize();
  scheduler::Run();
  populateDefaultSchedule(fresh);
  startVELMOClient();
}

// Ends the process with status 0 once the log is closed. Other tasks may still run, so no
// static destructor runs under their feet.
[[noreturn]] void EndProcess() {
  logger::Close();
  std::_Exit(0);
}

// The interrupt path of the socket server: the jobs end, then the process.
void stopForInterrupt() {
  std::lock_guard lock(gLifecycle);
  gService = Service::Stopped;
  stopService(true);
}

}  // namespace

void initializeLogger() { datainterface::InitializeLogging(kProgramName); }

void initializeService(bool fresh) {
  std::lock_guard lock(gLifecycle);
  if (gService != Service::Starting) {
    logger::I("start-up: {}", gService == Service::Stopped ? "the service is stopping, not initialised"
                                                            : "a restart initialised the service already");
    return;
  }
  initializeServiceLocked(fresh);
  gService = Service::Running;
}

void stopService(bool exiting) {
  logger::D("stopService ++");
  {
    // The stop waits for the jobs: none may wait on a server meanwhile.
    const httputil::HaltRequests halt;
    scheduler::Stop();
  }
  // The push channel's held poll is let end, never cut: a message the service handed to it
  // would be lost. The service's hold and the request's time limit bound the wait.
  if (!exiting) {
    if (auto err = PushClient().Stop()) logger::E("stopService: {}", err);
  }
  logger::D("stopService --");
}

void restartService() {
  std::lock_guard lock(gLifecycle);
  if (gService == Service::Stopped) {
    logger::W("restartService: the service is stopping, restart skipped");
    return;
  }
  logger::I("restartService ++");
  logger::I("qenduvoagent service restart initiating");
  stopService(false);
  initializeLogger();
  // Before start-up initialised the service, this is its first initialisation.
  initializeServiceLocked(gService == Service::Starting);
  gService = Service::Running;
  logger::I("restartService --");
}

void exitApp() {
  std::lock_guard lock(gLifecycle);
  if (gService == Service::Stopped) return;
  gService = Service::Stopped;
  logger::D("exitApp ++");
  for (auto trigger : {listeners::kNetworkChange, listeners::kLogin, listeners::kLogout}) {
    if (auto queue = listeners::Stops().Take(trigger)) {
      (void)queue->Send(true);
      queue->Close();
    }
  }
  stopService(true);
  (void)ExitQueue().Send(1);
  logger::D("exitApp --");
}

void unlinkSocket(const std::string& path) {
  struct stat entry {};
  if (path.empty() || lstat(path.c_str(), &entry) != 0) return;
  Raised([&] {
    // The folder belongs to the service account: root removes the entry itself, whatever it
    // is, reaching it without following a link.
    if (auto err = sysutil::RemoveEntry(path)) logger::E("unlinkSocket: {}", err);
  });
}

void Main() {
  initializeLogger();
  logger::I("Starting qenDuvoAgent");
  if (processutil::GetProcessCount(kProgramName) > 1) {
    logger::W("Process Already Running...");
    logger::I("qenDuvoAgent stopped");
    EndProcess();
  }
  if (isDeviceWipeInProgress()) {
    if (auto err = triggerDeviceWipe()) logger::E("qenDuvoAgent: {}", err);
  }
  upgrader::finalizeUpgrade();
  if (auto err = triggerStartupSensors()) logger::E("qenDuvoAgent: {}", err);
  processutil::InitPrivileges();
  const std::string socketPath = commandsocket::SocketPath();
  unlinkSocket(socketPath);
  updateDeviceInfo();
  StartTask("listenCommands", [] { commandsocket::listenCommands(APICommand(), stopForInterrupt); });
  startEventListeners();
  initializeService(true);

  (void)ExitQueue().Receive();
  logger::E("Shutting down service");
  if (!commandsocket::AwaitNoPendingReply(kReplyWait)) logger::W("Shutting down with replies unsent");
  unlinkSocket(socketPath);
  logger::I("qenDuvoAgent stopped");
  EndProcess();
}

}  // namespace agent
