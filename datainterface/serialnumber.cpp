#include "datainterface/serialnumber.h"

#include <nlohmann/json.hpp>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "datainterface/command.h"
#include "logger/logger.h"

namespace datainterface {

namespace {

// One row of osquery's answer.
struct serialNo {
  std::string hardware_serial;
};

void from_json(const nlohmann::json& j, serialNo& row) {
  row.hardware_serial = j.value("hardware_serial", "");
}

}  // namespace

std::string fetchSerialNumberUsingOSQuery() {
  const std::string osquery = GetOSQueryPath();
  if (!filesystemutil::Exists(osquery)) {
    logger::D("datainterface.fetchSerialNumberUsingOSQuery: file: {} doesn't exist", osquery);
    return "";
  }
  auto [out, err] = runCommand(osquery, {"--json", "select hardware_serial from system_info;"});
  if (err) {
    logger::E("datainterface.fetchSerialNumberUsingOSQuery: {},", err);
    return "";
  }
  if (out.empty()) return "";
  std::vector<serialNo> rows;
  try {
    rows = nlohmann::json::parse(out).get<std::vector<serialNo>>();
  } catch (const nlohmann::json::exception& e) {
    logger::W("datainterface.fetchSerialNumberUsingOSQuery: decoding the JSON answer: {}", e.what());
    return "";
  }
  if (rows.empty()) {
    logger::W("datainterface.fetchSerialNumberUsingOSQuery: osquery returned empty sample");
    return "";
  }
  return rows.front().hardware_serial;
}

std::string fetchSerialNumberNatively() {
  // A fixed command line: nothing from outside goes into it.
  auto [out, err] = runCommand("/bin/bash", {"-c", "/bin/cat /proc/cpuinfo | grep Serial | cut -d ' ' -f 2"});
  if (err) {
    logger::W("datainterface.fetchSerialNumberNatively: {}", err);
    return "";
  }
  return out;
}

std::string fetchSerialNumber() {
  std::string serial = fetchSerialNumberUsingOSQuery();
  return serial.empty() ? fetchSerialNumberNatively() : serial;
}

std::string GetSerialNumber() { return fetchSerialNumber(); }

}  // namespace datainterface
