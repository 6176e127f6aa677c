#include "logger/logger.h"
#include "qenDuvoUtil/options.h"
#include "qenDuvoUtil/removal.h"

namespace qenduvoutil {

errorutil::Error UnenrollCommand::Execute(const Args&) {
  auto err = unenrollDevice(SkipAppRemoval);
  if (!err) {
    PrintResult("unenrollment completed successfully");
    return {};
  }
  logger::E("UnenrollCommand.Execute: {}", err);
  // The device has left the management all the same: the user learns what is left undone.
  if (err.Is(ErrRemoteSupportRegistered)) return errorutil::Wrap("unenroll", err);
  return errorutil::Errorf("unenroll", "failed to complete unenrollment");
}

}  // namespace qenduvoutil
