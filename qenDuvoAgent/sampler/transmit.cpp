/*
 * Serializes a sample collection and posts it to the configured endpoint. Serialization and the
 * endpoint are checked first, so a failure there returns before any request is made. After the
 * post, a request error and a status that is not accepted are both logged with the body and
 * returned to the caller; there is no retry here.
 */
#include "commonUtils/httputil/requesthandler.h"
#include "datainterface/agentsettings.h"
#include "datainterface/endpoints.h"
#include "datainterface/featureflags.h"
#include "logger/logger.h"
#include "qenDuvoAgent/sampler/collect.h"

namespace sampler {

errorutil::Error transmitSample(const sampleCollection& document, bool waitOnNetwork) {
  constexpr std::string_view kPrefix = "transmitSample";
  auto [json, serializeErr] = document.Serialize();
  if (serializeErr) return errorutil::Wrap(kPrefix, serializeErr);
  const std::string endpoint = datainterface::GetInterrogatorEndPoint();
  if (endpoint.empty()) return errorutil::Errorf(kPrefix, "datainterface.GetInterrogatorEndPoint: failed to get server URL");

  httputil::RequestHandler request;
  request.RawURL = endpoint;
  request.Body = json;
  request.EnableHMAC = true;
  request.WaitOnNetwork = waitOnNetwork;
  // The feature flag changes only the declared content type; the body is the same serialized text
  // either way.
  request.ContentType =
      datainterface::IsFeatureEnabled("SampleCollection") ? "application/octet-stream" : "application/json";
  const httputil::Response response = request.Post();
  // The request error is tested before the status, because a status says something only when an
  // answer arrived.
  if (response.err) {
    logger::E("transmitSample: url: {}, sample: {}, error: {}", endpoint, json, response.err);
    return errorutil::Wrap(kPrefix, response.err);
  }
  if (!datainterface::IsAccepted(datainterface::Exchange::Sample, response.statusCode)) {
    logger::E("transmitSample: transmit sample failed with status {}, url {}, sample {}", response.statusCode, endpoint,
              json);
    return errorutil::Errorf(kPrefix, "transmit status: {}", response.statusCode);
  }
  logger::D("samples sent successfully, Sample: {}", json);
  return {};
}

}  // namespace sampler
