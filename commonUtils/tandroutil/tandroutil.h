#pragma once
// Remote-support registration over the qenTandro client, and the two stored names.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace tandroutil {

// Sends "unregister". Errors carry "UnregisterWithTandro".
errorutil::Error UnregisterWithTandro();

// Registers the device with the host and environment. Errors carry "RegisterWithTandro".
errorutil::Error RegisterWithTandro(std::string_view host, std::string_view environment);

// The application's enrollment; both texts empty when it is not enrolled. A non-empty
// serverURL means the device is registered.
struct [[nodiscard]] RegistrationStatus {
  std::string serverURL;
  std::string tenantID;
  errorutil::Error err;  // carries "GetRegistrationInfo"
};
RegistrationStatus GetRegistrationInfo();

// Stores the host and environment names in AgentSettings. Errors carry "StoreTandroInfo".
errorutil::Error StoreTandroInfo(std::string_view host, std::string_view environment);

// The stored host and environment names; missing or empty is an error.
struct [[nodiscard]] TandroInfo {
  std::string host;
  std::string environment;
  errorutil::Error err;  // carries "FetchTandroInfo"
};
TandroInfo FetchTandroInfo();

// Server command 129: registers with the host and environment that the payload names.
// Errors carry "handleRegisterRemoteManagementCmd".
errorutil::Error handleRegisterRemoteManagementCmd(std::string_view payload);

// Server command 128: asks the application to connect. Errors carry
// "handleStartRemoteManagement".
errorutil::Error handleStartRemoteManagement();

}  // namespace tandroutil
