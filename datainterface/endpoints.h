#pragma once
// The management server's addresses that samples, sensors, the resource sync and the app
// manager talk to, and the statuses each exchange accepts. Each builder reads the server base
// and the ids from the store at every call and returns "" (logged) when the base is missing.
// Ids and lists are inserted as they are: the server assigned them.

#include <cstdint>
#include <string>
#include <string_view>

namespace datainterface {

enum class Exchange {
  Sample,             // POST GetInterrogatorEndPoint()
  SensorAssignments,  // GET SensorAssignmentsURL()
  SensorDefinition,   // GET SensorDefinitionURL(href)
  SensorReport,       // POST SensorReportURL()
  ResourceActions,    // GET ResourceActionsURL(...), with kResourceActionsAccept
  ActionOutcomes,     // PATCH ActionOutcomesURL()
  ProfileRecords,     // POST ProfileRecordsURL()
  ProfileStatuses,    // POST ProfileStatusesURL()
  AppRecords,         // POST AppRecordsURL()
  AppsStatus,         // PUT AppsStatusURL()
  ManagedAppsStatus,  // PUT ManagedAppsStatusURL()
  Installer,          // GET of an application's source URL
};

// Whether the exchange takes `status` as success. The sensor assignment list takes any
// success status (2xx); a definition is read whatever the status.
bool IsAccepted(Exchange exchange, int64_t status);

// The "Accept" header value of the resource-actions request.
inline constexpr char kResourceActionsAccept[] = "application/json;version=2";

std::string SensorAssignmentsURL();                       // "/deviceServices/devicesensors/metadata/" + device id
std::string SensorDefinitionURL(std::string_view href);  // "/deviceServices/" + href
std::string SensorReportURL();  // "/deviceservices/devices/" + device id + "/samples/devicesensor"
// "/devicesgateway/devices/<device UUID>/actions?user_uuid=<user UUID>&action_category=<categories>
// &resource_type=<types>&device_type=LINUX"
std::string ResourceActionsURL(std::string_view categories, std::string_view types);
std::string ActionOutcomesURL();     // "/devicesgateway/devices/<device UUID>/actions-status?user-uuid=<user UUID>"
std::string ProfileRecordsURL();     // "/devicesgateway/devices/<device UUID>/profiles/query"
std::string ProfileStatusesURL();    // "/devicesgateway/users/<user UUID>/devices/<device UUID>/profiles/status"
std::string AppRecordsURL();         // "/devicesgateway/devices/<device UUID>/apps/query"
std::string AppsStatusURL();         // "/devicesgateway/devices/<device UUID>/apps/status"
std::string ManagedAppsStatusURL();  // "/devicesgateway/devices/<device UUID>/managed-apps/status"

}  // namespace datainterface
