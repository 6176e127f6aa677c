#pragma once
// Client of the local remote-support application's socket.

#include <cstdint>
#include <string>

#include "commonUtils/errorutil/error.h"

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

// The "enrollmentinfo" reply.
struct RegistrationInfo {
  std::string AnchorURL;        // "AnchorUrl": the server the application is enrolled with
  bool IsEnrolled = false;      // "IsEnrolled"
  int32_t ConnectionType = 0;   // "ConnectionType"
  std::string TenantID;         // "TenantId"
  int32_t DeviceOwnership = 0;  // "DeviceOwnership"
};

// A zero Client talks to the application's default socket; make one per operation.
class Client {
 public:
  // Connects and binds as the management service. Errors carry "qenTandro.Bind".
  errorutil::Error Bind();
  // Bind, then "register". Errors carry "qenTandro.Register".
  errorutil::Error Register(const RegistrationRequest& request);
  // Bind, then "unregister". Errors carry "qenTandro.Unregister".
  errorutil::Error Unregister();
  // Bind, then "connect". Errors carry "qenTandro.Connect".
  errorutil::Error Connect();
  // Bind, then "enrollmentinfo". Errors carry "qenTandro.GetRegistrationInfo".
  errorutil::Result<RegistrationInfo> GetRegistrationInfo();
};

}  // namespace qenTandro
