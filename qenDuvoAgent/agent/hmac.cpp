/*
 * Fetches a signing key for a group from the management server. The group and the device's stored
 * identity go into a JSON body, which is posted to a fixed path on the configured server, and the
 * key is read from one element of the XML reply. Each step runs only if the one before it
 * succeeded, and nothing is kept between calls.
 */
#include "qenDuvoAgent/agent/hmac.h"

#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/xmlutil/node.h"
#include "datainterface/agentsettings.h"
#include "datainterface/genericdata.h"
#include "logger/logger.h"

#include <nlohmann/json.hpp>

namespace agent {
namespace {

constexpr std::string_view kPrefix = "retrieveHMACFromServer";
constexpr int kPasswordAuthentication = 2;

}  // namespace

errorutil::Result<std::string> createHMACRetrievalReqBody(const std::string& group) {
  try {
    // The ordered type keeps the fields in the order written here; plain json would sort them by
    // name.
    const nlohmann::ordered_json body = {
        {"Udid", datainterface::GetDeviceID()},
        {"DeviceType", datainterface::GetPlatformType()},
        {"BundleId", group},
        {"AuthenticationGroup", group},
        {"AuthenticationType", kPasswordAuthentication},
        {"RequestingApp", datainterface::GetBundleID()},
        {"UserName", ""},
        {"Password", ""},
    };
    // dump() throws on text that is not valid UTF-8, which the group may be; the handler below
    // turns that into an error.
    return {body.dump(), {}};
  } catch (const nlohmann::json::exception& err) {
    return {{}, errorutil::Errorf("createHMACRetrievalReqBody", "{}", err.what())};
  }
}

errorutil::Result<std::string> retrieveHMACFromServer(const std::string& group) {
  const std::string server = datainterface::GetBeaconServer();
  // Without a server the URL stays empty, so the check below catches it instead of a bare path
  // being posted.
  const std::string url = server.empty() ? std::string() : server + "/deviceservices/AuthenticationEndpoint.sxk";
  auto [body, bodyErr] = createHMACRetrievalReqBody(group);
  // The cause appears only in the log. The body is then empty, so one of the next two checks ends
  // the call.
  if (bodyErr) logger::E("{}", bodyErr);
  if (url.empty()) return {{}, errorutil::Errorf(kPrefix, "empty HMAC retrieval url")};
  if (body.empty()) return {{}, errorutil::Errorf(kPrefix, "empty request body url")};

  httputil::RequestHandler request;
  request.RawURL = url;
  request.ContentType = "application/json";
  request.Body = std::move(body);
  request.EnableHMAC = true;
  const httputil::Response response = request.Post();
  if (response.err) return {{}, errorutil::Wrap(kPrefix, response.err)};
  // Only 200 counts as an answer; even another success code such as 204 is an error.
  if (response.statusCode != 200) {
    return {{}, errorutil::Errorf(kPrefix, "statusCode: {}", response.statusCode)};
  }
  xmlutil::Node result;
  if (auto err = result.LoadXMLString(response.body)) return {{}, errorutil::Wrap(kPrefix, err)};
  // An answer without the key, or without any child element, gives the empty key.
  const xmlutil::Node* element = result.Nodes.empty() ? nullptr : result.SelectNodeByName("SKHMACKey").value;
  // A missing key is a success with an empty string, so callers must check for that themselves.
  if (element == nullptr) return {{}, {}};
  auto key = element->Text();
  if (key.err) key.err = errorutil::Wrap(kPrefix, key.err);
  return key;
}

}  // namespace agent
