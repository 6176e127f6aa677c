/*
 * Checks the device in: SendBeacon has the JSON body built, posted and its reply judged, in that
 * order, and a failed post ends it before there is a reply to judge. The HTTP status does not
 * decide the outcome; the status inside the reply's body does.
 */
#include "qenDuvoAgent/beacon/beacon.h"

#include <time.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "datainterface/agentsettings.h"
#include "datainterface/genericdata.h"
#include "datainterface/hostfacts.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/beacon/checkin.h"
#include "qenDuvoAgent/beacon/reply.h"

namespace beacon {
namespace {

// The reply is filled only when the post itself went through; on an error it stays as the caller
// passed it.
errorutil::Error transmitBeacon(const std::string& body, std::string& reply) {
  httputil::RequestHandler handler;
  handler.RawURL = datainterface::GetBeaconEndPoint();
  handler.ContentType = "application/json";
  handler.Body = body;
  handler.EnableHMAC = true;
  handler.WaitOnNetwork = true;
  // Whatever status comes back, its body is judged by the reply's own status.
  httputil::Response response = handler.Post();
  if (response.err) {
    logger::E("Sending Beacon failed. statusCode: {}, error: {}", response.statusCode, response.err);
    return errorutil::Wrap("transmitBeacon", response.err);
  }
  reply = std::move(response.body);
  return {};
}

}  // namespace

std::string getTransactionID(std::string_view deviceID, std::chrono::system_clock::time_point now) {
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  // gmtime_r writes to this local and not to a buffer shared between threads. It counts years from
  // 1900 and months from 0, so 124 and 0 are written as 2024 and 01. IDs made in the same second
  // are equal.
  tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{}-{:04}{:02}{:02}{:02}{:02}{:02}", deviceID, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string fetchPayloadDetail(std::chrono::system_clock::time_point now) {
  const std::string deviceID = datainterface::GetDeviceID();
  // The ordered type keeps the keys in the order written here. The device ID is read once, so the
  // identifier and the transaction ID agree.
  const nlohmann::ordered_json payload = {
      {"AgentVersion", datainterface::GetQENDuvoVersion()},
      {"DeviceIdentifier", deviceID},
      {"DeviceType", std::to_string(datainterface::GetPlatformType())},
      {"FriendlyName", datainterface::HostName()},
      {"IpAddress", GetIPAddress()},
      {"Name", datainterface::Platform()},
      {"OsVersion", datainterface::KernelVersion()},
      {"TransactionIdentifier", getTransactionID(deviceID, now)}};
  return jsonutil::Encode(nlohmann::ordered_json{{"payLoad", payload}});
}

errorutil::Error processResponse(std::string_view body) {
  constexpr std::string_view kPrefix = "processResponse";
  // An empty body gets an error of its own, where the parser would speak only of bad JSON.
  if (body.empty()) return errorutil::Errorf(kPrefix, "empty response");
  auto [reply, err] = ParseReply(body);
  if (err) return errorutil::Wrap(kPrefix, err);
  // Only 0 is an error. An unknown device is logged as a warning but counts as a completed
  // check-in, and a status not named here passes without a log line.
  switch (reply.status) {
    case -1:
      logger::W("processResponse: device not found, response: {}", reply.loggable);
      return {};
    case 0:
      logger::E("processResponse: beacon failed: response: {}", reply.loggable);
      return errorutil::Errorf(kPrefix, "beacon failed, response status: {}", reply.status);
    case 1:
      logger::I("Successfully sent beacon");
      return {};
    default:
      return {};
  }
}

errorutil::Error SendBeacon() {
  const logger::Trace trace("qenDuvoAgent: SendBeacon");
  std::string reply;
  errorutil::Error err = transmitBeacon(fetchPayloadDetail(std::chrono::system_clock::now()), reply);
  if (!err) err = processResponse(reply);
  // Reached on success too; wrapping an empty error leaves it empty.
  return errorutil::Wrap("SendBeacon", err);
}

}  // namespace beacon
