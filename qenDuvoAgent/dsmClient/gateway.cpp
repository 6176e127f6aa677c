/*
 * Builds one HMAC-signed JSON request from the caller's parts and sends it with the chosen verb.
 * The response goes back unjudged, so transport errors and status codes are left to the caller.
 */
#include "qenDuvoAgent/dsmClient/gateway.h"

namespace dsmClient {

httputil::Response SendSigned(Method method, const std::string& url, std::string body,
                              std::map<std::string, std::string> headers) {
  httputil::RequestHandler request;
  request.RawURL = url;
  request.ContentType = "application/json";
  request.EnableHMAC = true;
  request.Body = std::move(body);
  request.ReqHeaders = std::move(headers);
  switch (method) {
    case Method::Get: return request.Get();
    case Method::Post: return request.Post();
    case Method::Put: return request.Put();
    case Method::Patch: return request.Patch();
  }
  return {};
}

}  // namespace dsmClient
