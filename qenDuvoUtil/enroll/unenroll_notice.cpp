// Telling the server that the device leaves, before the local unenroll.
#include "commonUtils/httputil/requesthandler.h"
#include "datainterface/genericdata.h"
#include "logger/logger.h"
#include "qenDuvoUtil/enroll/enroll.h"

namespace enroll {
namespace {

// One signed POST with an empty JSON body.
httputil::Response SignedPost(const std::string& url, httputil::RequestHandler& post) {
  // The handler belongs to the caller because postWipeStatus reads the reply's headers from it
  // after the post.
  post.RawURL = url;
  post.ContentType = "application/json";
  post.EnableHMAC = true;
  return post.Post();
}

// Compares the whole text, so a message with anything added does not match. postWipeStatus counts
// a refusal with one of these two messages as success.
bool KnownKeyFailure(const std::string& message) {
  return message == "HMACAuthErrorCode - Unable to find token for device/auth group" ||
         message == "HMACAuthErrorCode - Unable to get HMAC Token";
}

// Without a server there is nobody to tell: logged as a warning and returned.
errorutil::Error NotEnrolled(std::string_view prefix) {
  auto err = errorutil::Errorf(prefix, "device is not enrolled");
  logger::W("{}", err);
  return err;
}

// Called only after the server has answered the unenroll notice with 200. Here 401 counts as
// success just like 200, and any other status becomes an error.
errorutil::Error processCommands(const std::string& server) {
  constexpr std::string_view kPrefix = "processCommands";
  if (server.empty()) return NotEnrolled(kPrefix);
  const std::string url = server + "/deviceservices/skmdmsdk/v3/processor";
  httputil::RequestHandler post;
  const httputil::Response response = SignedPost(url, post);
  if (response.err) {
    logger::E("{}, endpoint: {}, status code: {}", response.err, url, response.statusCode);
    return errorutil::Wrap(kPrefix, response.err);
  }
  if (response.statusCode == 200 || response.statusCode == 401) {
    logger::I("processCommands: successfully fetched the command");
    return {};
  }
  auto err = errorutil::Errorf(kPrefix, "statusCode: {}", response.statusCode);
  logger::E("{}", err);
  return err;
}

// The status decides the outcome: 200 goes on to processCommands, whose error becomes the result;
// 401 is success without that second post; 403 depends on the message in the header; the rest are
// errors.
errorutil::Error postWipeStatus(const std::string& server) {
  constexpr std::string_view kPrefix = "enroll.PostWipeStatus";
  if (server.empty()) return NotEnrolled(kPrefix);
  const std::string url = server + "/deviceservices/skmdmsdk/v1/platform/" +
                          std::to_string(datainterface::GetPlatformType()) + "/uid/" + datainterface::GetDeviceID() +
                          "/command/unenroll";
  httputil::RequestHandler post;
  const httputil::Response response = SignedPost(url, post);
  if (response.err) {
    auto err = errorutil::Wrap(kPrefix, response.err);
    logger::E("{}", err);
    return err;
  }
  switch (response.statusCode) {
    case 200:
    case 401:
      logger::I("enroll.PostWipeStatus: successfully requested for the unenroll command");
      if (response.statusCode == 200) return errorutil::Wrap(kPrefix, processCommands(server));
      return {};
    case 403: {
      // An absent header becomes an empty text, which matches neither known message, so a 403
      // without it is returned as an error.
      const std::string message = post.RespHeaders.Get("X-Sk-Error-Message").value_or("");
      if (KnownKeyFailure(message)) return {};
      return errorutil::Errorf("PostWipeStatus", "hmac failure {}", message);
    }
    default:
      return errorutil::Errorf("PostWipeStatus", "failed to update the unenroll, status {}", response.statusCode);
  }
}

}  // namespace

errorutil::Error PostWipeStatus(const std::string& server) {
  // The unenroll's trace stands in the log at every level but silence.
  logger::E("PostWipeStatus ++");
  // The error is kept until the closing line is logged and is then returned unchanged, which
  // leaves it to the caller whether a failed notice stops the unenroll.
  auto err = postWipeStatus(server);
  logger::E("PostWipeStatus --");
  return err;
}

}  // namespace enroll
