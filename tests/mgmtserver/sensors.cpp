/*
 * Serves signed sensor requests from in-memory state and turns them into journal lines. Tests fill
 * the lists and definitions through Assign, Define or AnswerList, while the handlers registered by
 * Serve read them on the server's threads, so one mutex guards lists, definitions, reports and the
 * report status. A list's entries link to definitions by version id, and results arrive at a third
 * path. The describing functions touch none of this state: they work from the request and response
 * alone.
 */
#include "tests/mgmtserver/sensors.h"

#include <openssl/evp.h>

#include <regex>

#include "tests/mgmtserver/bodies.h"
#include "tests/mgmtserver/signature.h"

namespace mgmtserver {
namespace {

using nlohmann::json;

// These must match the whole path and capture one segment as the id. Letter case counts: the
// report path has "deviceservices" where the other two have "deviceServices".
const std::regex kList(R"(/deviceServices/devicesensors/metadata/([^/]+))");
const std::regex kDefinition(R"(/deviceServices/devicesensors/([^/]+)/definition)");
const std::regex kReport(R"(/deviceservices/devices/([^/]+)/samples/devicesensor)");

// EVP_EncodeBlock writes four characters per started group of three bytes and then a NUL, which
// lands on the string's own terminator. Four bytes give 4 * ((4 + 2) / 3) = 8 characters.
std::string Base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return text;
}


// Goes by the body, whatever the status: two entries with versions v1 and v2 give "sensor list: 2
// assigned (v1, v2)".
std::string DescribeList(const httplib::Response& response) {
  const json list = ParseBody(response.body);
  if (!list.is_array() || list.empty()) return "sensor list: none assigned";
  std::string versions;
  for (const json& entry : list) versions += (versions.empty() ? "" : ", ") + TextMember(entry, "versionuuid");
  return "sensor list: " + std::to_string(list.size()) + " assigned (" + versions + ")";
}

std::string DescribeDefinition(const std::string& version, const httplib::Response& response) {
  const json definition = ParseBody(response.body);
  if (!definition.is_object()) return "sensor definition " + version + ": none";
  return "sensor definition " + version + ": \"" + TextMember(definition, "Name") + "\", " + TextMember(definition, "QueryType") +
         " returning " + TextMember(definition, "QueryResponseType") + ", run as " +
         (TextMember(definition, "ExecutionContext") == "User" ? "the console user" : "root");
}

std::string DescribeReport(const std::string& body) {
  const json report = ParseBody(body);
  if (!report.is_object() || !report.contains("Sample")) return "sensor report, unreadable body";
  const json& sample = report["Sample"];
  std::string values;
  // A missing Data or Attributes ends up as null, which is no array, so the line says "no values".
  const json attributes = sample.value("Data", json::object()).value("Attributes", json());
  if (attributes.is_array()) {
    for (const json& attribute : attributes) {
      values += (values.empty() ? "" : ", ") + TextMember(attribute, "Name") + " = " + TextMember(attribute, "Value");
    }
  }
  std::string line = "sensor report " + TextMember(sample, "CurrentTransactionId") + " after " +
                     TextMember(sample, "PreviousTransactionId") + ": " + (values.empty() ? "no values" : values);
  if (sample.value("IsPartial", false)) line += " (partial)";
  if (!TextMember(report, "LogMessage").empty()) line += "; log: " + TextMember(report, "LogMessage");
  return line;
}

}  // namespace

json SensorDefinition(const std::string& uuid, const std::string& versionID, const std::string& name,
                      const std::string& responseType, std::string_view script,
                      const std::vector<std::string>& eventTriggers) {
  // The triggers decide two members together: an empty list gives "Schedule" with null
  // EventTriggers, a filled one gives "Event" with the array.
  return {{"Uuid", uuid},
          {"VersionUuid", versionID},
          {"Name", name},
          {"QueryType", "Bash"},
          {"QueryResponseType", responseType},
          {"ExecutionContext", "System"},
          {"TriggerType", eventTriggers.empty() ? "Schedule" : "Event"},
          {"EventTriggers", eventTriggers.empty() ? json(nullptr) : json(eventTriggers)},
          {"TimeOut", 30},
          {"ExecutionArchitecture", "any"},
          {"ScriptData", Base64(script)},
          {"ScriptEnvironmentVariables", nullptr},
          {"OrganizationGroupUuid", "og-570"}};
}

json SensorAssignment(const json& definition) {
  const std::string version = TextMember(definition, "VersionUuid");
  // The nested braces make "links" an array holding one object, whose href carries the version id
  // that Assign also uses as the definition's key.
  return {{"versionuuid", version},
          {"links", {{{"rel", "definition"}, {"href", "devicesensors/" + version + "/definition"}}}},
          {"triggertype", definition.value("TriggerType", json(""))},
          {"eventtriggers", definition.value("EventTriggers", json(nullptr))},
          {"triggerschedule", ""}};
}

void SensorService::Serve(Server& server, const std::string& key) {
  server.Handle("GET", std::string(kSensorListPath) + "[^/]+",
                Signed(key, [this](const httplib::Request& request, httplib::Response& response) {
                  std::smatch match;
                  const std::lock_guard lock(mutex_);
                  // The device's own entry wins, even one holding an empty list or an error
                  // status; "*" is tried only when there is none.
                  auto found = std::regex_match(request.path, match, kList) ? lists_.find(match[1].str()) : lists_.end();
                  if (found == lists_.end()) found = lists_.find("*");
                  if (found == lists_.end()) return;  // none assigned: 200 without a body
                  response.status = found->second.status;
                  response.set_content(found->second.body, "application/json");
                }));
  server.Handle("GET", std::string(kSensorDefinitionPath) + "[^/]+/definition",
                Signed(key, [this](const httplib::Request& request, httplib::Response& response) {
                  std::smatch match;
                  const std::lock_guard lock(mutex_);
                  const auto found = std::regex_match(request.path, match, kDefinition)
                                         ? definitions_.find(match[1].str())
                                         : definitions_.end();
                  if (found == definitions_.end()) {
                    response.status = 404;
                    return;
                  }
                  response.set_content(found->second, "application/json");
                }));
  server.Handle("POST", std::string(kSensorReportPath) + "[^/]+/samples/devicesensor",
                Signed(key, [this](const httplib::Request& request, httplib::Response& response) {
                  const std::lock_guard lock(mutex_);
                  // Kept whatever status is answered, so a report that gets 500 still shows in
                  // Reports. One with a bad signature never gets here.
                  reports_.push_back(request.body);
                  response.status = reportStatus_;
                }));
}

void SensorService::Define(const std::string& versionID, std::string document) {
  const std::lock_guard lock(mutex_);
  definitions_[versionID] = std::move(document);
}

// Takes no lock itself, since Define and AnswerList each lock the non-recursive mutex. The list is
// published last, so a device that reads it finds its definitions already served. An empty vector
// stores "[]", which hides the "*" list from this device; definitions from earlier calls stay
// served.
void SensorService::Assign(const std::string& deviceID, const std::vector<json>& definitions) {
  json list = json::array();
  for (const json& definition : definitions) {
    Define(TextMember(definition, "VersionUuid"), definition.dump());
    list.push_back(SensorAssignment(definition));
  }
  AnswerList(deviceID, 200, list.dump());
}

void SensorService::AnswerList(const std::string& deviceID, int status, std::string body) {
  const std::lock_guard lock(mutex_);
  lists_[deviceID] = {status, std::move(body)};
}

void SensorService::AnswerReports(int status) {
  const std::lock_guard lock(mutex_);
  reportStatus_ = status;
}

std::vector<std::string> SensorService::Reports() const {
  const std::lock_guard lock(mutex_);
  return reports_;
}

// The list pattern goes first, as in Serve: a path ending in "devicesensors/metadata/definition"
// matches both it and the definition pattern. Reports are told from the request body, the others
// from the response.
std::string DescribeSensors(const httplib::Request& request, const httplib::Response& response) {
  std::smatch match;
  if (std::regex_match(request.path, kList)) return DescribeList(response);
  if (std::regex_match(request.path, match, kDefinition)) return DescribeDefinition(match[1].str(), response);
  if (std::regex_match(request.path, kReport)) return DescribeReport(request.body);
  return "";
}

}  // namespace mgmtserver
