#pragma once
// An enrolled device whose management-server stand-in records the device events posted.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/support/enrolled_device.h"

namespace profile::testing {

class DeviceEvents : public qentest::EnrolledDevice {
 protected:
  void SetUp() override {
    EnrolledDevice::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    HandlePost("/deviceservices/skmdmsdk/v3/deviceeventlog", [](const httplib::Request&, httplib::Response&) {});
  }

  // Each event posted so far as its code, a blank and its description.
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    for (const auto& request : Server().Requests()) {
      const auto event = nlohmann::json::parse(request.body, nullptr, false);
      events.push_back(event.is_object() ? std::to_string(event.value("EventType", 0)) + " " + event.value("Description", "")
                                         : "not an event: " + request.body);
    }
    return events;
  }
};

// DeviceEvents with the profile tables emptied before each test.
class ProfileStore : public DeviceEvents {
 protected:
  void SetUp() override {
    DeviceEvents::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(Handle(databaseutil::DBTable::Profile)->Remove());
    ASSERT_FALSE(Handle(databaseutil::DBTable::ProfilePayload)->Remove());
  }
};

}  // namespace profile::testing
