#pragma once
// Remote-support registration over the qenTandro client, the two stored names, and the
// server commands built on them. Every outcome the server should see is also sent as device
// event 867.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/processutil/privileges.h"

namespace tandroutil {

inline constexpr char kUnregisterFailed[] = "Failed to Unregister Corvane Tandro.";
inline constexpr char kUnregistered[] = "Successfully Unregistered Corvane Tandro!";

// Sends "unregister" to the application running as `peer` (empty: as the ids this process
// recorded). Errors carry "UnregisterWithTandro" and are also logged.
errorutil::Error UnregisterWithTandro(std::optional<processutil::RecordedIds> peer = std::nullopt);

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

// Stores the host and environment names in AgentSettings, each replacing its old value in one
// write, so a failed write leaves the old name. Errors carry "StoreTandroInfo".
errorutil::Error StoreTandroInfo(std::string_view host, std::string_view environment);

// The stored host and environment names; missing or empty is an error.
struct [[nodiscard]] TandroInfo {
  std::string host;
  std::string environment;
  errorutil::Error err;  // carries "FetchTandroInfo"
};
TandroInfo FetchTandroInfo();

// Sends a non-empty text as device event 867; a failure to send is logged as "<logPrefix>: %s".
void PublishTandroEvent(std::string_view text, std::string_view logPrefix = "publishTandroEvent");

// Registers with the stored names and checks that the application then reports the
// registration, sending the event of the outcome (event failures logged under
// `eventLogPrefix`). Errors carry `prefix`; a failed read of the names is also logged.
errorutil::Error RegisterWithStoredInfo(std::string_view prefix, std::string_view eventLogPrefix);

// Registers with the stored names unless the application already holds a registration.
// Errors carry `prefix`.
errorutil::Error RegisterUnlessRegistered(std::string_view prefix);

// Server command 129: registers with the host and environment that the payload names,
// unregistering first when registered. Errors carry "handleRegisterRemoteManagementCmd".
errorutil::Error handleRegisterRemoteManagementCmd(std::string_view payload);

// Server command 128: registers with the stored names when not registered, then asks the
// application to connect. Errors carry "handleStartRemoteManagement".
errorutil::Error handleStartRemoteManagement();

}  // namespace tandroutil
