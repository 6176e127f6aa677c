#include "qenDuvoAgent/listeners/listeners.h"

#include "logger/logger.h"

namespace listeners {
namespace {

errorutil::Error NotStarted(std::string_view name) {
  errorutil::Error err = errorutil::NotAvailable(name);
  logger::E("{}", err);
  return err;
}

}  // namespace

errorutil::Error startNetworkChangeListener() { return NotStarted("startNetworkChangeListener"); }

errorutil::Error startLoginListener() { return NotStarted("startLoginListener"); }

errorutil::Error startLogoutListener() { return NotStarted("startLogoutListener"); }

}  // namespace listeners
