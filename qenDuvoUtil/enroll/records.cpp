// The enrollment records in generic data, with the enrolled user as the server knows it.
#include <nlohmann/json.hpp>

#include "commonUtils/httputil/requesthandler.h"
#include "datainterface/enrollment.h"
#include "logger/logger.h"
#include "qenDuvoUtil/enroll/register.h"
#include "qenDuvoUtil/enroll/records.h"

namespace enroll {

// Succeeds for any JSON object whose known members are texts, null or absent; the latter two leave
// their field empty. Callers thus can't take success to mean that a user name was delivered.
errorutil::Result<EnrolledUserInfo> getEnrollmentUserDetails() {
  constexpr std::string_view kPrefix = "getEnrollmentUserDetails";
  httputil::RequestHandler post;
  post.RawURL = datainterface::GetEnrollmentUserInfoURL();
  if (post.RawURL.empty()) return {{}, errorutil::Errorf(kPrefix, "empty url")};
  post.ContentType = "application/json";
  post.EnableHMAC = true;
  const httputil::Response response = post.Post();
  if (response.err) return {{}, errorutil::Wrap(kPrefix, response.err)};
  if (response.statusCode != 200) return {{}, errorutil::Errorf(kPrefix, "status: {}", response.statusCode)};

  // The false argument turns off exceptions, so malformed text yields a discarded value. That
  // isn't an object either, and the one check below covers both it and valid JSON of another kind,
  // such as "[1]".
  const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
  if (!reply.is_object()) {
    logger::E("getEnrollmentUserDetails: the reply is not a JSON object: {}", response.body);
    return {{}, errorutil::Errorf(kPrefix, "the reply is not a JSON object")};
  }
  EnrolledUserInfo info;
  for (auto [key, field] : {std::pair{"UserName", &info.UserName}, std::pair{"LocationGroup", &info.LocationGroup},
                            std::pair{"UserUuid", &info.UserUUID}}) {
    auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) continue;
    // One member of the wrong type rejects the whole reply, so the caller never gets a half-filled
    // record.
    if (!it->is_string()) {
      logger::E("getEnrollmentUserDetails: member \"{}\" is not a text: {}", key, response.body);
      return {{}, errorutil::Errorf(kPrefix, "member \"{}\" is not a text", key)};
    }
    *field = it->get<std::string>();
  }
  return {std::move(info), {}};
}

// Asks the server before touching any row, then writes the server address, user and group under
// their keys. The group goes to both EnrolledGroup and CurrentGroupID, the user name to both
// EnrolledUser and CurrentUser.
errorutil::Error registerBusiness::updateEnrollmentData(databaseutil::IDBHandleFactory& handle) {
  constexpr std::string_view kPrefix = "updateEnrollmentData";
  if (auto err = handle.Initialize()) return errorutil::Wrap(kPrefix, err);
  auto [user, err] = getEnrollmentUserDetails();
  // A failed lookup doesn't fail the enrollment; the values entered by the user stand in. With
  // groupID "1001", both group rows become "1001". The UUID stays empty in this case, so its row
  // is removed below. An answer without a user name is no failure and doesn't bring in the entered
  // one.
  if (err) {
    logger::W("updateEnrollmentData: {}", err);
    user.UserName = config.userName;
    user.LocationGroup = config.groupID;
  }
  // Each row replaces an earlier one of its name, as left by an enrollment that failed later.
  auto replace = [&handle](const std::string& key, const std::string& value) {
    (void)handle.Delete(key);
    return handle.Insert(databaseutil::KeyValue{key, value});
  };
  // The table holds pointers into config and the local user, so it must be built after the
  // fallback has settled the values.
  const std::pair<const char*, const std::string*> rows[] = {
      {datainterface::kEnrolledServer, &config.server}, {"EnrolledUser", &user.UserName},
      {"EnrolledGroup", &user.LocationGroup},           {"CurrentGroupID", &user.LocationGroup},
      {"CurrentUser", &user.UserName},
  };
  for (const auto& [key, value] : rows) {
    // Stops at the first failure. If CurrentGroupID can't be inserted, the three rows before it
    // are already new, its own old row has been deleted, and CurrentUser keeps its earlier value.
    // The cause goes to the log, while the caller gets a general message.
    if (auto insertErr = replace(key, *value)) {
      logger::E("updateEnrollmentData: {}: {}", key, insertErr);
      return errorutil::Errorf(kPrefix, "failed to insert server info");
    }
  }
  // A user without UUID leaves none of an earlier user's behind.
  (void)handle.Delete("EnrolledUserUUID");
  if (!user.UserUUID.empty()) {
    if (auto insertErr = handle.Insert(databaseutil::KeyValue{"EnrolledUserUUID", user.UserUUID})) {
      logger::E("updateEnrollmentData: EnrolledUserUUID: {}", insertErr);
      return errorutil::Errorf(kPrefix, "failed to insert user uuid");
    }
  }
  return {};
}

}  // namespace enroll
