#include "commonUtils/tandroutil/tandroutil.h"

namespace tandroutil {

errorutil::Error UnregisterWithTandro() { return errorutil::NotAvailable("UnregisterWithTandro"); }

errorutil::Error RegisterWithTandro(std::string_view, std::string_view) {
  return errorutil::NotAvailable("RegisterWithTandro");
}

RegistrationStatus GetRegistrationInfo() {
  return {{}, {}, errorutil::NotAvailable("GetRegistrationInfo")};
}

errorutil::Error StoreTandroInfo(std::string_view, std::string_view) {
  return errorutil::NotAvailable("StoreTandroInfo");
}

TandroInfo FetchTandroInfo() { return {{}, {}, errorutil::NotAvailable("FetchTandroInfo")}; }

errorutil::Error handleRegisterRemoteManagementCmd(std::string_view) {
  return errorutil::NotAvailable("handleRegisterRemoteManagementCmd");
}

errorutil::Error handleStartRemoteManagement() { return errorutil::NotAvailable("handleStartRemoteManagement"); }

}  // namespace tandroutil
