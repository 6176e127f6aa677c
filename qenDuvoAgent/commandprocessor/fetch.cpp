/*
 * Sends the outcome of the last command to the server and loads the next one into the same
 * deviceCommand. The headers are read first, because they decide whether the body is saved to a
 * file or parsed as JSON. A true result means there is a command for processCommand; false, with
 * or without an error, ends the drain in SyncCommands.
 */
#include "commonUtils/httputil/requesthandler.h"
#include "logger/logger.h"
#include "qenDuvoAgent/commandprocessor/command.h"

namespace commandprocessor {

errorutil::Result<bool> deviceCommand::fetchCommand(const std::string& endpoint, std::string_view deviceID) {
  constexpr std::string_view kPrefix = "fetchCommand";
  httputil::RequestHandler handler;
  // Must run before reset, which clears the uuid and status that this body reports.
  handler.Body = composeRequest(deviceID);
  reset();
  handler.RawURL = endpoint;
  handler.ContentType = "application/json";
  handler.EnableHMAC = true;
  handler.WaitOnNetwork = true;
  httputil::Response response = handler.Post();
  if (response.err) {
    errorutil::Error err = errorutil::Wrap(kPrefix, response.err);
    logger::E("{}, URL: {}", err, endpoint);
    return {false, err};
  }

  httpStatus = response.statusCode;
  // A 401 counts as a command whatever the body holds, and SyncCommands stops fetching after it.
  if (httpStatus == kUnauthorized) {
    logger::I("fetchCommand: Http status 401 received. Enterprise Wipe");
    type = EnterpriseWipe;
    return {true, {}};
  }
  if (response.body.empty()) {
    logger::I("fetchCommand: empty command received");
    return {false, {}};
  }

  classifyResponseHeader(handler.RespHeaders);
  // Zero is what reset left, so the header was missing, unreadable or zero.
  if (type == 0) {
    errorutil::Error err = errorutil::Errorf(kPrefix, "unknown command type");
    logger::E("{}", err);
    return {false, err};
  }
  logger::I("fetchCommand: command type : {}", type);

  if (content == kContentFile) {
    auto [written, err] = saveResponse(filePath, response.body);
    if (err) {
      logger::E("{}, file: {}", err, filePath);
      err = errorutil::Wrap(kPrefix, err);
      logger::E("{}", err);
      return {false, err};
    }
    return {written, {}};
  }
  if (auto err = parseResponse(response.body)) {
    logger::E("{}", err);
    err = errorutil::Wrap(kPrefix, err);
    logger::E("{}", err);
    return {false, err};
  }
  return {true, {}};
}

}  // namespace commandprocessor
