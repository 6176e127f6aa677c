/*
 * Two ways of enrolling share registerBusiness. The native one puts names and server into it,
 * registers with the server and then applies the profile; the open one skips registration and
 * applies the profile from each given settings string. Both must call initialize first, which
 * opens the Generic Data handle and saves the general configuration through it.
 */
#include "qenDuvoUtil/enroll/enroll.h"

#include "datainterface/enrollment.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoUtil/enroll/general_config.h"

namespace enroll {
namespace {

errorutil::Error enrollDevice(const std::string& group, const std::string& user, const std::string& password,
                              std::string server, registerBusiness& business) {
  constexpr std::string_view kPrefix = "enrollDevice";
  // Group and server are checked before initialize, so a call that lacks either saves no
  // configuration and sends nothing.
  if (group.empty()) return errorutil::Errorf(kPrefix, "organization group is empty");
  if (server.empty()) server = datainterface::GetEnrolledServerURL();
  if (server.empty()) return errorutil::Errorf(kPrefix, "unable to retrieve server from DB");
  if (auto err = business.initialize()) return errorutil::Wrap(kPrefix, err);
  business.updateDeviceInfo(group, user, password, server);
  if (auto err = registerDevice(business)) return errorutil::Wrap(kPrefix, err);
  return business.applyProfile();
}

}  // namespace

errorutil::Error registerBusiness::initialize() {
  auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
  if (err) return errorutil::Errorf("initialize", "unable to load Generic Data db handle");
  // The handle becomes the member before the save, which already works through it.
  genericData_ = std::move(handle);
  if (auto saveErr = saveGeneralConfigToDB(*genericData_)) {
    logger::E("initialize: Saving GeneralConfig to DB failed. Error : {}", saveErr);
    return saveErr;
  }
  return {};
}

errorutil::Error Enroll(const std::string& group, const std::string& user, const std::string& password,
                        const std::string& server, registerBusiness business) {
  const logger::Trace trace("Enroll");
  return enrollDevice(group, user, password, server, business);
}

errorutil::Error enrollWithCookie(const std::vector<std::string>& settings) {
  constexpr std::string_view kPrefix = "enrollWithCookie";
  if (settings.empty()) return errorutil::Errorf(kPrefix, "empty enrollment session url");
  registerBusiness business;
  if (auto err = business.initialize()) return errorutil::Wrap(kPrefix, err);
  errorutil::Error last;
  for (const std::string& value : settings) {
    business.serverInfoURL = value;
    // The first string that installs ends the loop with success. Earlier failures are just logged,
    // and if none installs the caller gets the error of the last one.
    last = business.applyProfile();
    if (!last) return {};
    logger::E("enrollWithCookie: {}", last);
  }
  return errorutil::Wrap(kPrefix, last);
}

}  // namespace enroll
