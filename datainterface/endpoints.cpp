#include "datainterface/endpoints.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "commonUtils/httputil/query_escape.h"
#include "datainterface/agentsettings.h"
#include "datainterface/genericdata.h"
#include "logger/logger.h"

namespace datainterface {
namespace {

bool OneOf(int64_t status, std::initializer_list<int64_t> accepted) {
  return std::ranges::find(accepted, status) != accepted.end();
}

// The server base followed by `path`; "" with an entry naming `caller` when there is no base.
std::string OnServer(std::string_view caller, std::string_view path) {
  const std::string base = GetBeaconServer();
  if (base.empty()) {
    logger::E("{}: getBeaconServer failed", caller);
    return "";
  }
  return base + std::string(path);
}

std::string OnDevice(std::string_view caller, std::string_view below) {
  return OnServer(caller, fmt::format("/devicesgateway/devices/{}/{}", GetDeviceUUID(), below));
}

// The resource sync's own exchanges carry the ids escaped, so that a stored id can neither
// leave its path segment nor add a parameter; real uuids come out unchanged.
std::string OnEscapedDevice(std::string_view caller, std::string_view below) {
  return OnServer(caller, fmt::format("/devicesgateway/devices/{}/{}", httputil::QueryEscape(GetDeviceUUID()), below));
}

}  // namespace

bool IsAccepted(Exchange exchange, int64_t status) {
  switch (exchange) {
    case Exchange::Sample: return OneOf(status, {200, 202});
    // A list the server did not send with success is no list: taken as one, a failure page
    // would remove every sensor of the device.
    case Exchange::SensorAssignments: return status >= 200 && status <= 299;
    case Exchange::SensorDefinition: return true;
    case Exchange::SensorReport: return OneOf(status, {200, 204, 422});
    case Exchange::ResourceActions:
    case Exchange::ActionOutcomes:
    case Exchange::ProfileRecords:
    case Exchange::ProfileStatuses:
    case Exchange::AppRecords: return OneOf(status, {200, 204});
    case Exchange::AppsStatus:
    case Exchange::ManagedAppsStatus:
    case Exchange::Installer: return status == 200;
  }
  return false;
}

std::string SensorAssignmentsURL() {
  return OnServer("SensorAssignmentsURL", "/deviceServices/devicesensors/metadata/" + GetDeviceID());
}

std::string SensorDefinitionURL(std::string_view href) {
  return OnServer("SensorDefinitionURL", "/deviceServices/" + std::string(href));
}

std::string SensorReportURL() {
  return OnServer("SensorReportURL", "/deviceservices/devices/" + GetDeviceID() + "/samples/devicesensor");
}

std::string ResourceActionsURL(std::string_view categories, std::string_view types) {
  return OnEscapedDevice("ResourceActionsURL",
                         fmt::format("actions?user_uuid={}&action_category={}&resource_type={}&device_type=LINUX",
                                     httputil::QueryEscape(GetEnrollmentUserUUID()), categories, types));
}

std::string ActionOutcomesURL() {
  return OnEscapedDevice("ActionOutcomesURL",
                         "actions-status?user-uuid=" + httputil::QueryEscape(GetEnrollmentUserUUID()));
}

std::string ProfileRecordsURL() { return OnDevice("ProfileRecordsURL", "profiles/query"); }

std::string ProfileStatusesURL() {
  return OnServer("ProfileStatusesURL", fmt::format("/devicesgateway/users/{}/devices/{}/profiles/status",
                                                    GetEnrollmentUserUUID(), GetDeviceUUID()));
}

std::string AppRecordsURL() { return OnDevice("AppRecordsURL", "apps/query"); }

std::string AppsStatusURL() { return OnDevice("AppsStatusURL", "apps/status"); }

std::string ManagedAppsStatusURL() { return OnDevice("ManagedAppsStatusURL", "managed-apps/status"); }

}  // namespace datainterface
