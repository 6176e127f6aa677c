#include "commonUtils/processutil/privileges.h"
#include "logger/logger.h"
#include "qenDuvoUtil/options.h"
#include "qenDuvoUtil/removal.h"

namespace qenduvoutil {

errorutil::Error UnenrollCommand::Execute(const Args&) {
  // This process's ids are the ones the remote-support application is checked against.
  processutil::InitPrivileges();
  if (auto err = unenrollDevice(SkipAppRemoval)) {
    logger::E("UnenrollCommand.Execute: {}", err);
    return errorutil::Errorf("unenroll", "failed to complete unenrollment");
  }
  PrintResult("unenrollment completed successfully");
  return {};
}

}  // namespace qenduvoutil
