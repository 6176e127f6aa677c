#include "qenDuvoAgent/beacon/beacon.h"

#include "logger/logger.h"

namespace beacon {

errorutil::Error SendBeacon() { return errorutil::NotAvailable("SendBeacon"); }

std::string GetIPAddress() {
  logger::E("GetIPAddress: not available in this build");
  return {};
}

}  // namespace beacon
