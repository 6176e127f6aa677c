#include "qenDuvoAgent/profile/profile.h"

namespace profile {

errorutil::Result<bool> Profile::Process(std::string_view, Action) {
  return {false, errorutil::NotAvailable("profile.Process")};
}

errorutil::Error Profile::uninstall(std::string_view, bool) {
  return errorutil::NotAvailable("profile.uninstall");
}

errorutil::Error Profile::remove(std::string_view) { return errorutil::NotAvailable("profile.remove"); }

}  // namespace profile
