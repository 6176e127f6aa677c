#include "commonUtils/tandroutil/tandroutil.h"
#include "datainterface/agentsettings.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoUtil/agent.h"
#include "qenDuvoUtil/enroll/enroll.h"
#include "qenDuvoUtil/removal.h"

namespace qenduvoutil {

errorutil::Error unenrollDevice(bool skipAppRemoval) {
  logger::Trace trace("UnEnrollDevice");
  if (auto err = stopService()) logger::E("UnEnrollDevice: {}", err);
  if (!datainterface::IsEnrolled()) {
    logger::I("unenrollDevice: device is not enrolled");
    return {};
  }
  auto err = enroll::PostWipeStatus(datainterface::GetBeaconServer());
  if (!err) {
    // The agent is stopped by now and cannot do it: the tool tells the remote-support
    // application itself.
    if (auto unregisterErr = tandroutil::UnregisterWithTandro()) {
      logger::E("unenrollDevice: UnregisterTandro {}", unregisterErr);
    }
    if (auto removalErr = uninstallAgent(skipAppRemoval)) logger::E("unenrollDevice: {}", removalErr);
  }
  startAgentUnlessRunning();
  return err;
}

}  // namespace qenduvoutil
