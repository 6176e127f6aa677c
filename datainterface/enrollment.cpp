/*
 * Reads the enrollment rows of the generic data and builds the server address of the enrolled user
 * from the server base, the platform number and the device id.
 */
#include "datainterface/enrollment.h"

#include <array>
#include <string_view>

#include "datainterface/agentsettings.h"
#include "datainterface/genericdata.h"
#include "datainterface/settingsstore.h"
#include "logger/logger.h"

namespace datainterface {

using databaseutil::DBTable;

bool isEnrollmentInProgress(databaseutil::IDBHandleFactory& handle) {
  auto [text, err] = ReadText(handle, kEnrollmentInProgress);
  if (err) {
    logger::E("isEnrollmentInProgress: {}", err);
    return false;
  }
  // The match is exact: "tRUE", "yes" or "1" followed by a space count as false, without a log
  // entry.
  constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  return false;
}

// The temporary handle lives until the end of the full expression, so the reference stays valid
// for the whole call.
bool IsEnrollmentInProgress() { return isEnrollmentInProgress(*NewTableHandle(DBTable::GenericData)); }

std::string GetEnrollmentUserInfoURL() {
  const std::string server = GetBeaconServer();
  if (server.empty()) {
    logger::E("getEnrollmentUserURL: getBeaconServer failed.");
    return "";
  }
  return server + "/deviceservices/skmdmsdk/v2/platform/" + std::to_string(GetPlatformType()) + "/uid/" +
         GetDeviceID() + "/user";
}

std::string GetEnrolledServerURL() {
  auto [server, err] = ReadText(*NewTableHandle(DBTable::GenericData), kEnrolledServer);
  if (err) logger::E("getEnrolledServerURL: {}", err);
  return server;
}

}  // namespace datainterface
