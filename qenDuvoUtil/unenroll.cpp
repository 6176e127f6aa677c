#include <chrono>
#include <thread>

#include "commonUtils/processutil/procname.h"
#include "commonUtils/sysutil/account.h"
#include "commonUtils/tandroutil/tandroutil.h"
#include "datainterface/agentsettings.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoUtil/agent.h"
#include "qenDuvoUtil/enroll/enroll.h"
#include "qenDuvoUtil/removal.h"
#include "qenTandro/qenTandro.h"

namespace qenduvoutil {
namespace {

// How long a stopping agent is given to end, beyond the stop's own wait.
constexpr std::chrono::seconds kAgentEndLimit{10};

// The stop only asks the agent to end. One still ending when the sequence looks for a running
// agent would be taken for one, and the device left with no agent once it has ended.
void awaitAgentEnd() {
  const auto deadline = std::chrono::steady_clock::now() + kAgentEndLimit;
  while (processutil::IsRunning(kAgentProcessName) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The agent is stopped by now and cannot do it: the tool tells the remote-support application
// itself, which runs as the service account, whose ids the agent records. A device without the
// application has nothing to unregister.
errorutil::Error unregisterRemoteSupport() {
  if (!qenTandro::Client().Installed()) return {};
  auto [account, err] = sysutil::LookupAccount(sysutil::kServiceAccount);
  if (err) return errorutil::Wrap("unregisterRemoteSupport", err);
  return tandroutil::UnregisterWithTandro(processutil::RecordedIds{account.uid, account.gid});
}

}  // namespace

const errorutil::Error ErrRemoteSupportRegistered("unenrolled, but failed to unregister remote support");

errorutil::Error unenrollDevice(bool skipAppRemoval) {
  logger::Trace trace("UnEnrollDevice");
  if (auto err = stopService()) logger::E("UnEnrollDevice: {}", err);
  awaitAgentEnd();
  if (!datainterface::IsEnrolled()) {
    logger::I("unenrollDevice: device is not enrolled");
    return {};
  }
  auto err = enroll::PostWipeStatus(datainterface::GetBeaconServer());
  if (!err) {
    if (auto unregisterErr = unregisterRemoteSupport()) {
      logger::E("unenrollDevice: UnregisterTandro {}", unregisterErr);
      err = ErrRemoteSupportRegistered;
    }
    if (auto removalErr = uninstallAgent(skipAppRemoval)) logger::E("unenrollDevice: {}", removalErr);
  }
  startAgentUnlessRunning();
  return err;
}

}  // namespace qenduvoutil
