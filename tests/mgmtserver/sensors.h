#pragma once
// The server's sensor service for devices: each device's assignment list, the definitions,
// each under its version id, and the report endpoint, which keeps every report and answers a
// chosen status. Every request must be signed with the device's key.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/mgmtserver/server.h"

namespace mgmtserver {

inline constexpr char kSensorListPath[] = "/deviceServices/devicesensors/metadata/";
inline constexpr char kSensorDefinitionPath[] = "/deviceServices/devicesensors/";  // <version id>/definition
inline constexpr char kSensorReportPath[] = "/deviceservices/devices/";  // <device id>/samples/devicesensor

// A definition document as the server sends it, its script in base64. TriggerType "Event"
// with `eventTriggers`, or "Schedule" when none is given.
nlohmann::json SensorDefinition(const std::string& uuid, const std::string& versionID, const std::string& name,
                                const std::string& responseType, std::string_view script,
                                const std::vector<std::string>& eventTriggers = {});

// An entry of an assignment list naming the definition of `versionID` at its place here, with
// the definition's trigger type and event triggers.
nlohmann::json SensorAssignment(const nlohmann::json& definition);

class SensorService {
 public:
  // Serves the list, the definitions and the reports on `server` to requests signed with `key`.
  void Serve(Server& server, const std::string& key);

  // Serves `document` (any text, a broken one too) as the definition of `versionID`.
  void Define(const std::string& versionID, std::string document);
  // Defines each definition under its "VersionUuid" and assigns them all to the device ("*":
  // to every device without a list of its own).
  void Assign(const std::string& deviceID, const std::vector<nlohmann::json>& definitions);
  // Answers the device's list request with this status and body, as given.
  void AnswerList(const std::string& deviceID, int status, std::string body);
  // The status that reports get from now on (200 to begin with).
  void AnswerReports(int status);

  // Every report body, in order of arrival.
  std::vector<std::string> Reports() const;

 private:
  struct Reply {
    int status = 200;
    std::string body;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Reply> lists_;           // by device id
  std::map<std::string, std::string> definitions_;  // by version id
  int reportStatus_ = 200;
  std::vector<std::string> reports_;
};

// How a sensor request is told in the server's journal: the list's assignments, a
// definition's name and version (never its script or environment), a report's values.
std::string DescribeSensors(const httplib::Request& request, const httplib::Response& response);

}  // namespace mgmtserver
