/*
 * Finds the hardware serial number by asking osquery first and reading /proc/cpuinfo when that
 * gives an empty string. Failures in either source are logged and turned into "", never passed on
 * as errors, so an empty result is the only signal that triggers the fallback or tells the caller
 * that no serial was found.
 */
#include "datainterface/serialnumber.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/read.h"
#include "datainterface/command.h"
#include "logger/logger.h"

namespace datainterface {

namespace {

// One row of osquery's answer.
struct serialNo {
  std::string hardware_serial;
};

// The JSON library finds this by argument-dependent lookup, so it must stay in the namespace of
// serialNo. A missing key gives "", while a value that is not a string throws.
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
    // Covers both text that is not JSON and JSON of the wrong shape, such as an object in place of
    // the list; the two throw types derived from the caught exception.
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
  // What "grep Serial | cut -d ' ' -f 2" makes of the processor information, read here rather
  // than through a shell pipeline of four processes at every start.
  auto [cpuinfo, err] = filesystemutil::ReadWholeFile("/proc/cpuinfo");
  if (err) {
    logger::W("datainterface.fetchSerialNumberNatively: {}", err);
    return "";
  }
  std::string serial;
  bool first = true;
  std::string_view rest = cpuinfo;
  while (!rest.empty()) {
    // Without a final line break find gives npos, so the minimum makes the rest of the text the
    // last line.
    const size_t lineEnd = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(std::min(lineEnd + 1, rest.size()));
    if (line.find("Serial") == std::string_view::npos) continue;
    // The second field at single spaces; a line without a space comes whole.
    if (const size_t space = line.find(' '); space != std::string_view::npos) {
      // For "Serial\t\t: 00ab" the first space follows the colon, so the field is "00ab". Two
      // spaces in a row give an empty field, as cut does.
      line = line.substr(space + 1);
      line = line.substr(0, line.find(' '));
    }
    // A flag rather than serial.empty(), because the first field may itself be empty and still
    // needs its line break.
    if (!first) serial += '\n';
    serial += line;
    first = false;
  }
  return serial;
}

std::string fetchSerialNumber() {
  std::string serial = fetchSerialNumberUsingOSQuery();
  return serial.empty() ? fetchSerialNumberNatively() : serial;
}

std::string GetSerialNumber() { return fetchSerialNumber(); }

}  // namespace datainterface
