#pragma once
// The management server as a device meets it: the enrollment conversation (one native
// enrollment scripted), then check-in, samples, device events, the command queue, the push
// service, the upgrade check (nothing newer until a test offers a package), the resource
// actions of the device gateway, the app installers and the unenroll notice (taken until a test
// chooses another answer), each answering only requests signed with the device's key. Every
// request is also told in one readable line (never its headers, never a secret), so a person
// can follow what was sent.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tests/mgmtserver/commandqueue.h"
#include "tests/mgmtserver/enrollment.h"
#include "tests/mgmtserver/installers.h"
#include "tests/mgmtserver/pushservice.h"
#include "tests/mgmtserver/resources.h"
#include "tests/mgmtserver/sensors.h"
#include "tests/mgmtserver/server.h"
#include "tests/mgmtserver/unenrollment.h"
#include "tests/mgmtserver/upgradegateway.h"

namespace mgmtserver {

// Where the services answer besides those of enrollment.h; the settings handed over at
// enrollment name them (the check-in path is the "Beacon.AppPath" setting and "/CheckIn").
inline constexpr char kBeaconAppPath[] = "/DeviceServices/Beacon";
inline constexpr char kEventLogPath[] = "/deviceservices/skmdmsdk/v3/deviceeventlog";
// How long the push service holds an idle poll before it answers with no messages: an agent's
// restart waits for its held poll to end.
inline constexpr std::chrono::seconds kPushHoldLimit{10};

struct DeviceServicesOptions {
  const TestCA* ca = nullptr;  // issuer of the HTTPS certificate
  int port = 0;                // 0: chosen by the system
  std::string deviceKey;       // handed to the device at enrollment; it signs its requests with it
};

class DeviceServices {
 public:
  using Journal = std::function<void(const std::string& line)>;

  // `journal` receives one line per answered request, in order of answer.
  explicit DeviceServices(const DeviceServicesOptions& options, Journal journal = {});

  Server& Http() { return *server_; }
  CommandQueue& Queue() { return queue_; }
  SensorService& Sensors() { return sensors_; }
  UpgradeGateway& Upgrades() { return upgrades_; }
  ResourceGateway& Resources() { return resources_; }
  InstallerFiles& Installers() { return installers_; }
  mgmtserver::Enrollment& Enrollment() { return *enrollment_; }
  PushService& Push() { return *push_; }
  mgmtserver::Unenrollment& Unenrollment() { return unenrollment_; }

 private:
  std::unique_ptr<Server> server_;
  CommandQueue queue_;
  SensorService sensors_;
  UpgradeGateway upgrades_;
  ResourceGateway resources_;
  InstallerFiles installers_;
  mgmtserver::Unenrollment unenrollment_;
  std::unique_ptr<mgmtserver::Enrollment> enrollment_;
  std::unique_ptr<PushService> push_;  // last: it answers its held polls before the server stops
};

// One readable line for an answered request: method, path, what the body says, the answer.
std::string Describe(const httplib::Request& request, const httplib::Response& response);

// Adds the commands of a script to `queue`: a JSON array of {"type": <number>, "uuid": <text>,
// "body": <object or text>}; a command without a body gets {"uuid": <uuid>}, and with
// "versionUuids": [<text>...] (a sensor sync, 143) also {"VersionUuids": [...]}. Returns what
// is wrong with the script, or "" once every command is queued.
std::string AddCommands(CommandQueue& queue, std::string_view script);

}  // namespace mgmtserver
