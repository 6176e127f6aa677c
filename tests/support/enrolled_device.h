#pragma once
// A fixture for the agent's server exchanges: inside the sandbox, an enrolled device whose
// store points at a management-server stand-in over HTTPS. Trust roots stay for the process
// once read, so every test of an executable shares one throw-away CA.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "datainterface/storetest.h"
#include "tests/mgmtserver/deviceservices.h"
#include "tests/mgmtserver/server.h"
#include "tests/mgmtserver/signature.h"
#include "tests/support/files.h"

namespace qentest {

class EnrolledDevice : public datainterface::testing::StoreTest {
 protected:
  static constexpr char kDeviceID[] = "DEV-0A1B";
  static constexpr char kSigningKey[] = "device-signing-key";

  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteFile("/opt/obrinth/qen-duvo/data/cacert.pem", CA().CertificatePEM());
    server_ = std::make_unique<mgmtserver::Server>(mgmtserver::ServerOptions{.tls = true, .ca = &CA()});
    Setting("AuthenticationToken", kSigningKey);
    Setting("Beacon.Server", "127.0.0.1:" + std::to_string(server_->Port()));
    Setting("Beacon.UseSSL", "1");
    Setting("Beacon.AppPath", "/DeviceServices/Beacon");
    Setting("VELMOClient.AppPath", "/DeviceServices/Commands");
    Data("DeviceID", kDeviceID);
    Data("Platform", "12");
    Data("Version", "24.3.0");
  }

  mgmtserver::Server& Server() { return *server_; }

  // Answers signed POSTs to `path` with `handler`.
  void HandlePost(const std::string& path, mgmtserver::Server::Handler handler) {
    server_->Handle("POST", path, mgmtserver::Signed(kSigningKey, std::move(handler)));
  }

  // Accepts device events; Events() lists each as its code, a blank and its text, in order.
  void ServeEvents() {
    HandlePost(mgmtserver::kEventLogPath, [](const httplib::Request&, httplib::Response& response) {
      response.status = 200;
    });
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const auto& request : server_->Requests()) {
      if (request.path != mgmtserver::kEventLogPath) continue;
      const auto event = nlohmann::json::parse(request.body, nullptr, false);
      events.push_back(event.is_object() ? std::to_string(event.value("EventType", 0)) + " " +
                                               event.value("Description", "")
                                         : "unreadable: " + request.body);
    }
    return events;
  }

  static const mgmtserver::TestCA& CA() {
    static const mgmtserver::TestCA ca;
    return ca;
  }

 private:
  std::unique_ptr<mgmtserver::Server> server_;
};

}  // namespace qentest
