#pragma once
// A fixture for the resource sync's tests: inside the sandbox, an enrolled device whose store
// points at the gateway stand-in over HTTPS, with an empty journal, no profiles, no managed
// apps, no profile cache, and an apt-get that reads no outside source.

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "databaseutil/handle.h"
#include "qenDuvoAgent/dsmClient/actions.h"
#include "tests/mgmtserver/enrollment.h"
#include "tests/mgmtserver/installers.h"
#include "tests/mgmtserver/resources.h"
#include "tests/support/debian_packages.h"
#include "tests/support/enrolled_device.h"

namespace dsmClient::testing {

using Json = nlohmann::json;

inline constexpr char kDeviceUUID[] = "8c0f6a52-3d7e-4f0e-9a55-1b2c3d4e5f60";
inline constexpr char kUserUUID[] = "2f9d1b7a-6c4e-4a8b-b1d2-e3f4a5b6c7d8";
inline constexpr char kCacheDir[] = "/opt/obrinth/qen-duvo/data/Cache/Profile";
inline constexpr char kToken[] = "gateway-access-token";  // what the stand-in hands out

// An action as the server sends it.
inline Json ActionJSON(const std::string& uuid, const std::string& type, const std::string& action,
                       const std::string& resource, const Json& properties = Json::object()) {
  return {{"action_type", action},    {"action_category", "RESOURCE_ACTION"},
          {"properties", properties}, {"type", type},
          {"action_uuid", uuid},      {"resource_uuid", resource}};
}

// getResource, then process of a fresh adapter; the outcomes as "resourceUUID action version
// status", sorted (tasks finish in any order).
inline std::vector<std::string> Apply(iAdapter& adapter, const std::vector<ActionEntity>& actions) {
  if (auto err = adapter.getResource(actions)) {
    ADD_FAILURE() << err.Text();
    return {};
  }
  StatusQueue statuses(actions.size());
  adapter.process(statuses);
  std::vector<std::string> outcomes;
  while (auto outcome = statuses.Receive()) {
    outcomes.push_back(outcome->resourceUUID + " " + outcome->action + " " + outcome->version + " " + outcome->Status);
  }
  std::sort(outcomes.begin(), outcomes.end());
  return outcomes;
}

class ResourceDevice : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    gateway_.Serve(Server(), kSigningKey);
    installers_.Serve(Server(), kSigningKey);
    HandlePost(mgmtserver::kSamplesPath,
               [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    ServeEvents();
    Setting("LinuxDeviceUuid", kDeviceUUID);
    Setting("DeviceSamples.AppPath", mgmtserver::kSamplesPath);
    Data("EnrolledUserUUID", kUserUUID);
    Data("Bundle", "com.test.agent");
    for (auto table : {databaseutil::DBTable::ActionStore, databaseutil::DBTable::Profile,
                       databaseutil::DBTable::ProfilePayload, databaseutil::DBTable::ManagedApps}) {
      ASSERT_FALSE(Handle(table)->Remove());
    }
    std::filesystem::remove_all(kCacheDir);
    qentest::KeepAptOffline();
  }

  // The gateway's scripted set for this device.
  void Script(std::vector<Json> actions, std::vector<Json> profiles = {}, std::vector<Json> apps = {}) {
    gateway_.Script(kDeviceUUID, {std::move(actions), std::move(profiles), std::move(apps)});
  }

  static std::vector<databaseutil::DSMActionInfo> Journal() {
    return databaseutil::ReadAllAs<databaseutil::DSMActionInfo>(*Handle(databaseutil::DBTable::ActionStore)).value;
  }
  static void Journal(const databaseutil::DSMActionInfo& row) {
    ASSERT_FALSE(Handle(databaseutil::DBTable::ActionStore)->Insert(row));
  }

  // The JSON bodies received at a gateway exchange.
  std::vector<Json> Bodies(const std::string& exchange) const {
    std::vector<Json> bodies;
    for (const std::string& body : gateway_.Bodies(exchange)) bodies.push_back(Json::parse(body));
    return bodies;
  }

  // "METHOD path" of every request to the device gateway, in order.
  std::vector<std::string> GatewayRequests() {
    std::vector<std::string> lines;
    for (const auto& request : Server().Requests()) {
      if (!request.path.starts_with("/devicesgateway/")) continue;
      lines.push_back(request.method + " " + request.path);
      EXPECT_EQ(mgmtserver::CheckSignature(request, kSigningKey), "") << request.path;
    }
    return lines;
  }

  mgmtserver::ResourceGateway gateway_;
  mgmtserver::InstallerFiles installers_;
};

}  // namespace dsmClient::testing
