/*
 * Runs the device-facing endpoints on one TLS server and turns each exchange into a single journal
 * line. The constructor registers the handlers, with the device key given to the signed ones, and
 * hooks Describe into the server's logger. Describe picks a describer by request path and adds the
 * outcome from the response. AddCommands is separate from that path: it checks a JSON script and
 * fills a CommandQueue with it.
 */
#include "tests/mgmtserver/deviceservices.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>

#include "tests/mgmtserver/bodies.h"
#include "tests/mgmtserver/signature.h"

namespace mgmtserver {
namespace {

using nlohmann::json;

// Used for the journal only; a type that is absent here is still sent and is logged by its number
// alone.
const std::map<int, std::string_view>& CommandNames() {
  static const std::map<int, std::string_view> names = {
      {2, "DeviceWipe"},      {3, "DeviceInfoQuery"},        {4, "LockDevice"},
      {5, "AppListQuery"},    {6, "CertificateListQuery"},   {7, "InstallProfile"},
      {8, "ProfileListQuery"}, {10, "RemoveProfile"},        {12, "SecurityInfoQuery"},
      {15, "EnterpriseWipe"}, {32, "RestartDevice"},         {42, "RestartDevice"},
      {94, "UserInfoUpdate"}, {128, "StartRemoteManagement"}, {129, "RegisterRemoteManagement"},
      {143, "SyncSensorCommand"},
  };
  return names;
}

// Zero, which DescribeFetch also assumes when the report has no status, falls into the default.
std::string_view StatusName(int status) {
  switch (status) {
    case 1: return "succeeded";
    case 2: return "failed";
    default: return "not carried out";
  }
}


std::string DescribeCheckIn(const std::string& body) {
  const json document = ParseBody(body);
  if (!document.is_object() || !document.contains("payLoad")) return "check-in, unreadable body";
  const json& payload = document["payLoad"];
  std::string facts;
  // Only members with text are listed, so an agent version "2.1" and a host "h1" without a name
  // give "agent 2.1, host h1". With none of the three, the parentheses are dropped as well.
  for (const auto& [label, key] : {std::pair{"agent ", "AgentVersion"}, {"", "Name"}, {"host ", "FriendlyName"}}) {
    const std::string value = TextMember(payload, key);
    if (!value.empty()) facts += (facts.empty() ? "" : ", ") + std::string(label) + value;
  }
  return "check-in of " + TextMember(payload, "DeviceIdentifier") + (facts.empty() ? "" : " (" + facts + ")");
}

// One exchange does two jobs: the request reports how the previous command went and the response
// carries the next. A report of status 1 for A, answered with command 10, reads "command fetch,
// reporting A succeeded (status 1); sends command 10 RemoveProfile (uuid B)".
std::string DescribeFetch(const httplib::Request& request, const httplib::Response& response) {
  std::string line = "command fetch";
  const json body = ParseBody(request.body);
  if (body.is_object() && body.contains("uuid")) {
    const int status = body.value("status", 0);
    line += ", reporting " + TextMember(body, "uuid") + " " + std::string(StatusName(status)) + " (status " +
            std::to_string(status) + ")";
  }
  if (response.status != 200) return line;
  const std::string type = response.get_header_value("x-sk-command-type");
  // CommandQueue leaves the response untouched when it has no reply left, so a 200 without a type
  // header means an empty queue.
  if (type.empty()) return line + "; queue empty";
  const auto name = CommandNames().find(std::atoi(type.c_str()));
  line += "; sends command " + type;
  if (name != CommandNames().end()) line += " " + std::string(name->second);
  return line + " (uuid " + response.get_header_value("x-sk-command-uuid") + ")";
}

std::string DescribeSamples(const std::string& body) {
  const json document = ParseBody(body);
  if (!document.is_object()) return "samples, unreadable body";
  std::string kinds;
  for (const auto& [key, value] : document.items()) {
    // Neither the device type nor a null member counts as a sample:
    // {"device_type":5,"battery":{},"network":null} gives "samples: battery".
    if (key == "device_type" || value.is_null()) continue;
    kinds += (kinds.empty() ? "" : ", ") + key;
  }
  return "samples: " + (kinds.empty() ? std::string("none") : kinds);
}

std::string DescribeEvent(const std::string& body) {
  const json event = ParseBody(body);
  if (!event.is_object()) return "device event, unreadable body";
  return "device event " + std::to_string(event.value("EventType", 0)) + ": " + TextMember(event, "Description");
}

std::string DescribePush(const httplib::Request& request, const httplib::Response& response) {
  const json message = ParseBody(request.body);
  // The default of -1 keeps a missing type apart from 0, which is a connect.
  const int type = message.is_object() ? message.value("type", -1) : -1;
  if (type == 0) return "push channel: connect";
  if (type != 1) return "push channel: unknown message";
  std::string commands;
  // The commands that ended the poll are in the response, not the request. Items without an object
  // payload are skipped, and a poll that ran out with no messages is described as held only.
  const json envelope = ParseBody(response.body);
  if (envelope.is_object() && envelope.contains("messages") && envelope["messages"].is_array()) {
    for (const json& item : envelope["messages"]) {
      if (!item.is_object() || !item.contains("payload") || !item["payload"].is_object()) continue;
      commands += (commands.empty() ? "" : ", ") + TextMember(item["payload"], "command");
    }
  }
  return "push channel: idle poll, held" + (commands.empty() ? std::string() : ", released with " + commands);
}

std::string DescribeUpgradeCheck(const httplib::Request& request, const httplib::Response& response) {
  std::string line = "upgrade check of " + request.get_param_value("package_id") + " at " +
                     request.get_param_value("current_duvo_version");
  if (response.status == 204) return line + "; nothing newer";
  // Other statuses carry no package, so the line ends here and DescribeAnswer supplies the status.
  if (response.status != 200 && response.status != 206) return line;
  const std::string version = response.get_header_value("latest_duvo_version");
  return line + "; sends " + (version.empty() ? "a package" : version) + " (" + std::to_string(response.body.size()) +
         " bytes)";
}

// Compiled once, as building a regex for each logged request would be costly.
const std::regex kUnenroll(kUnenrollPattern);

std::string DescribeUnenroll(const httplib::Request& request, const httplib::Response& response) {
  std::smatch notice;
  if (request.path == kProcessorPath) return "command processor call";
  // An empty result tells DescribeBody that the path is not one of these, and it goes on to its
  // next case.
  if (!std::regex_match(request.path, notice, kUnenroll)) return "";
  const std::string reason = response.get_header_value("X-Sk-Error-Message");
  return "unenroll notice of " + notice[2].str() + (reason.empty() ? "" : "; refused: " + reason);
}

bool IsUpgradeCheck(const std::string& path) {
  return path.starts_with("/devicesgateway/devices/") && path.ends_with("/mdm/duvo-app");
}

// Fixed paths are compared first. The sensor, resource and unenroll describers recognise their own
// requests and return an empty text for others, so their order matters only where they would claim
// the same path. A new endpoint whose body may hold a secret needs a case here only if its
// describer leaves that secret out; the fallback gives no more than the size.
std::string DescribeBody(const httplib::Request& request, const httplib::Response& response) {
  if (request.path == kCheckInPath) return DescribeCheckIn(request.body);
  if (request.path == kCommandsPath) return DescribeFetch(request, response);
  if (request.path == kSamplesPath) return DescribeSamples(request.body);
  if (request.path == kEventLogPath) return DescribeEvent(request.body);
  if (request.path == kPushPath) return DescribePush(request, response);
  if (std::string sensors = DescribeSensors(request, response); !sensors.empty()) return sensors;
  if (IsUpgradeCheck(request.path)) return DescribeUpgradeCheck(request, response);
  if (std::string resources = DescribeResources(request, response); !resources.empty()) return resources;
  if (std::string unenroll = DescribeUnenroll(request, response); !unenroll.empty()) return unenroll;
  // The steps' bodies hold the password or the token, their answers the session and the
  // challenge: only the step is told.
  if (request.path.starts_with(kEnrollmentStepPath)) {
    return "enrollment step " + request.path.substr(std::string_view(kEnrollmentStepPath).size());
  }
  // Other bodies may hold anything, secrets among them: only their size is told.
  return request.body.empty() ? "no body" : std::to_string(request.body.size()) + " bytes";
}

std::string DescribeAnswer(const httplib::Response& response) {
  std::string answer = std::to_string(response.status);
  if (response.status == 404) return answer + " not served";
  // The refusal's body holds the reason, and it is the one response body copied into the journal
  // as it stands.
  if (response.status == 401) return answer + " refused: " + response.body;
  return answer;
}

}  // namespace

// Joins method, path, content and outcome. A bodiless GET of /x that no describer claims reads
// "GET /x  no body -> 404 not served", while a 401 goes straight from the path to the arrow.
std::string Describe(const httplib::Request& request, const httplib::Response& response) {
  // Answers that the stand-in itself refused say why in their body; the body is not the request's.
  const std::string what = response.status == 401 ? "" : DescribeBody(request, response) + " ";
  return request.method + " " + request.path + "  " + what + "-> " + DescribeAnswer(response);
}

DeviceServices::DeviceServices(const DeviceServicesOptions& options, Journal journal)
    : server_(std::make_unique<Server>(ServerOptions{.tls = true, .ca = options.ca, .port = options.port})) {
  // On this early return no handler is registered, and enrollment_ and push_ stay unset.
  if (!server_->Valid() || server_->Port() <= 0) return;
  if (journal) {
    // The journal is moved into the logger, which owns it from here on and calls it with both
    // sides of an exchange.
    server_->Raw().set_logger([journal = std::move(journal)](const httplib::Request& request,
                                                            const httplib::Response& response) {
      journal(Describe(request, response));
    });
  }
  server_->Handle("POST", kCheckInPath, Signed(options.deviceKey, [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"d":{"Status":1}})", "application/json");
  }));
  // These two endpoints keep nothing: the journal line is the only trace of a sample or an event.
  const auto accept = [](const httplib::Request&, httplib::Response& response) { response.status = 200; };
  server_->Handle("POST", kSamplesPath, Signed(options.deviceKey, accept));
  server_->Handle("POST", kEventLogPath, Signed(options.deviceKey, accept));
  queue_.Serve(*server_, kCommandsPath, options.deviceKey);
  sensors_.Serve(*server_, options.deviceKey);
  upgrades_.Serve(*server_, options.deviceKey);
  resources_.Serve(*server_, options.deviceKey);
  installers_.Serve(*server_, options.deviceKey);
  unenrollment_.Serve(*server_, options.deviceKey);
  // Its own check-in, sample and command endpoints come second, so the ones above answer.
  enrollment_ = std::make_unique<mgmtserver::Enrollment>(*server_, EnrollmentOptions{.signingKey = options.deviceKey});
  enrollment_->ScriptNative();
  push_ = std::make_unique<PushService>(*server_, kPushHoldLimit);
}

// Returns an empty text on success and otherwise a message that quotes the offending command.
// Checking and queueing are separate passes, so a mistake in the last command leaves the queue as
// it was instead of half filled.
std::string AddCommands(CommandQueue& queue, std::string_view script) {
  const json commands = json::parse(script, nullptr, false);
  if (!commands.is_array()) return "the command script is not a JSON array";
  for (const json& command : commands) {
    if (!command.is_object() || !command.contains("type") || !command["type"].is_number_integer() ||
        !command.contains("uuid") || !command["uuid"].is_string()) {
      return "a command needs a numeric \"type\" and a text \"uuid\": " + command.dump();
    }
    // An absent list becomes an empty array, which passes the check; an empty list is accepted for
    // the same reason.
    const json versions = command.value("versionUuids", json::array());
    if (!versions.is_array() || !std::ranges::all_of(versions, [](const json& v) { return v.is_string(); })) {
      return "\"versionUuids\" is a list of texts: " + command.dump();
    }
  }
  for (const json& command : commands) {
    const std::string uuid = command["uuid"].get<std::string>();
    // Without a body of its own, a command sends just its uuid. With uuid "A" and versionUuids
    // ["v1"], the body holds "uuid": "A" and "VersionUuids": ["v1"]; note the capital V in the
    // outgoing member.
    json body = command.value("body", json{{"uuid", uuid}});
    // Replaces a VersionUuids already in the body. A body that is not an object has no place for
    // the list and goes out without it.
    if (command.contains("versionUuids") && body.is_object()) body["VersionUuids"] = command["versionUuids"];
    // A text body is sent as written, since dump() would put it in quotes and escape it; this lets
    // a script send a body that is not JSON.
    queue.Add(command["type"].get<int>(), uuid, body.is_string() ? body.get<std::string>() : body.dump());
  }
  return "";
}

}  // namespace mgmtserver
