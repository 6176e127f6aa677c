// The server addresses built from the process store, inside the sandbox.
#include "datainterface/endpoints.h"

#include <gtest/gtest.h>

#include "datainterface/storetest.h"

namespace datainterface {
namespace {

// Adds nothing to StoreTest; it gives these tests their suite name and the Setting and Data
// helpers that fill the store.
class Endpoints : public testing::StoreTest {};

TEST_F(Endpoints, EachAddressPutsTheStoredIdsInTheirPlaces) {
  Setting("Beacon.Server", "mgmt.test");
  Setting("Beacon.UseSSL", "1");
  // The three ids differ from one another, so a builder that used the wrong one would show.
  Setting("LinuxDeviceUuid", "dev-uuid");
  Data("DeviceID", "DEV-ID");
  Data("EnrolledUserUUID", "user-uuid");
  // The builders run while this table is being filled, so the store must hold its rows before this
  // point.
  const struct {
    std::string got;
    std::string path;
  } cases[] = {
      {SensorAssignmentsURL(), "/deviceServices/devicesensors/metadata/DEV-ID"},
      {SensorDefinitionURL("devicesensors/v1/definition"), "/deviceServices/devicesensors/v1/definition"},
      {SensorReportURL(), "/deviceservices/devices/DEV-ID/samples/devicesensor"},
      {ResourceActionsURL("resource_action,admin_action", "profiles,apps"),
       "/devicesgateway/devices/dev-uuid/actions?user_uuid=user-uuid&action_category=resource_action,admin_action"
       "&resource_type=profiles,apps&device_type=LINUX"},
      {ActionOutcomesURL(), "/devicesgateway/devices/dev-uuid/actions-status?user-uuid=user-uuid"},
      {ProfileRecordsURL(), "/devicesgateway/devices/dev-uuid/profiles/query"},
      {ProfileStatusesURL(), "/devicesgateway/users/user-uuid/devices/dev-uuid/profiles/status"},
      {AppRecordsURL(), "/devicesgateway/devices/dev-uuid/apps/query"},
      {AppsStatusURL(), "/devicesgateway/devices/dev-uuid/apps/status"},
      {ManagedAppsStatusURL(), "/devicesgateway/devices/dev-uuid/managed-apps/status"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, "https://mgmt.test" + c.path);
}

// Stored ids that are not plain uuids stay one path segment and one query value.
TEST_F(Endpoints, TheResourceSyncEscapesItsIds) {
  Setting("Beacon.Server", "mgmt.test");
  Setting("Beacon.UseSSL", "1");
  // The slashes become %2F and the question mark %3F, while the dots stay: "d/../x?y" turns into
  // "d%2F..%2Fx%3Fy", a single segment.
  Setting("LinuxDeviceUuid", "d/../x?y");
  // Left as it is, the ampersand would start a second resource_type parameter and the hash sign
  // would cut off the rest of the query as a fragment.
  Data("EnrolledUserUUID", "u&resource_type=apps#");
  EXPECT_EQ(ResourceActionsURL("resource_action", "profiles"),
            "https://mgmt.test/devicesgateway/devices/d%2F..%2Fx%3Fy/actions?user_uuid=u%26resource_type%3Dapps%23"
            "&action_category=resource_action&resource_type=profiles&device_type=LINUX");
  EXPECT_EQ(ActionOutcomesURL(),
            "https://mgmt.test/devicesgateway/devices/d%2F..%2Fx%3Fy/actions-status"
            "?user-uuid=u%26resource_type%3Dapps%23");
}

TEST_F(Endpoints, NoServerGivesNoAddress) {
  // No Beacon.Server is stored, so having a device id is not enough to get an address.
  Setting("LinuxDeviceUuid", "dev-uuid");
  // Must exist before the builders run, to catch what they log.
  testing::LogCapture log;
  EXPECT_EQ(ProfileRecordsURL(), "");
  EXPECT_EQ(SensorReportURL(), "");
  EXPECT_TRUE(log.Has("E ProfileRecordsURL: getBeaconServer failed")) << log.Text();
}

// Needs no fixture, as IsAccepted reads nothing from the store.
TEST(AcceptedStatus, ByExchange) {
  const struct {
    Exchange exchange;
    std::vector<int64_t> accepted;
  } cases[] = {
      {Exchange::Sample, {200, 202}},
      {Exchange::SensorAssignments, {200, 201, 202, 204, 206}},
      {Exchange::SensorReport, {200, 204, 422}},
      {Exchange::ResourceActions, {200, 204}},
      {Exchange::ProfileStatuses, {200, 204}},
      {Exchange::AppsStatus, {200}},
      {Exchange::Installer, {200}},
  };
  for (const auto& c : cases) {
    // Every listed exchange meets the same eight statuses, so refusals are checked along with
    // acceptances: 422 is success for SensorReport but not for SensorAssignments.
    for (int64_t status : {200, 201, 202, 204, 206, 400, 422, 500}) {
      const bool expected = std::ranges::find(c.accepted, status) != c.accepted.end();
      // A failure prints the exchange as its position in the enum, for example 3 for SensorReport.
      EXPECT_EQ(IsAccepted(c.exchange, status), expected) << static_cast<int>(c.exchange) << " " << status;
    }
  }
  // A definition is taken whatever the status, so one server error stands in for a row in the
  // table.
  EXPECT_TRUE(IsAccepted(Exchange::SensorDefinition, 500));
}

}  // namespace
}  // namespace datainterface
