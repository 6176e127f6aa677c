#include "qenDuvoAgent/core/core.h"

#include "logger/logger.h"

namespace core {

errorutil::Error PublishEventLog(int32_t, std::string_view) {
  return errorutil::NotAvailable("publishEventLog");
}

errorutil::Error Reboot() { return errorutil::NotAvailable("core.Reboot"); }

std::string GetCurrentUser() {
  logger::E("GetCurrentUser: not available in this build");
  return {};
}

}  // namespace core
