#pragma once
// Client of the local remote-support application's socket.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/processutil/privileges.h"

namespace qenTandro {

// The "register" request; members in wire order.
struct RegistrationRequest {
  std::string TenantID;         // "device.register.identifiers.tenantid"
  std::string EmmID;            // "device.register.identifiers.emmid"
  std::string Server;           // "device.register.server"
  int32_t DeviceOwnership = 0;  // "DeviceOwnership"
  std::string EnrollmentID;     // "EnrollmentId"
  std::string EnrollmentPin;    // "EnrollmentPin"
};

// The request as a log line may show it: the enrollment id and pin withheld.
std::string LogText(const RegistrationRequest& request);

// The "enrollmentinfo" reply.
struct RegistrationInfo {
  std::string AnchorURL;        // "AnchorUrl": the server the application is enrolled with
  bool IsEnrolled = false;      // "IsEnrolled"
  int32_t ConnectionType = 0;   // "ConnectionType"
  std::string TenantID;         // "TenantId"
  int32_t DeviceOwnership = 0;  // "DeviceOwnership"
};

// How long one operation may wait on the application. The server command loop holds the
// privilege and command-sync locks while it talks to it, so nothing waits without end.
struct Limits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds write{std::chrono::seconds(10)};
  std::chrono::milliseconds reply{std::chrono::seconds(60)};  // for one whole reply frame
};
// Bind alone asks only whether remote support is there: it gives up sooner.
inline constexpr Limits kBindLimits{std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(10)};

// A zero Client talks to the application's default sockets within the default limits; make
// one per operation. Each operation opens a connection, binds as the management service,
// makes its one request and closes the connection.
class Client {
 public:
  // Connects and binds. Errors carry "qenTandro.Bind".
  errorutil::Error Bind();
  // Bind, then "register". Errors carry "qenTandro.Register".
  errorutil::Error Register(const RegistrationRequest& request);
  // Bind, then "unregister". Errors carry "qenTandro.Unregister".
  errorutil::Error Unregister();
  // Bind, then "connect". Errors carry "qenTandro.Connect".
  errorutil::Error Connect();
  // Bind, then "enrollmentinfo". Errors carry "qenTandro.GetRegistrationInfo".
  errorutil::Result<RegistrationInfo> GetRegistrationInfo();

  // Whether anything is at the socket path (the client's own, else either default): an
  // application that is not installed has left nothing there.
  bool Installed() const;

  std::string socketPath;         // empty: the application's default paths
  std::optional<Limits> limits;  // empty: the operation's own (kBindLimits for Bind)
  // The ids the application must run as; empty: the ids this process recorded.
  std::optional<processutil::RecordedIds> peer;
};

}  // namespace qenTandro
