#include <nlohmann/json.hpp>

#include <string>

#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "datainterface/agentsettings.h"
#include "datainterface/genericdata.h"
#include "qenDuvoAgent/core/core.h"

namespace core {

errorutil::Error PublishEventLog(int32_t eventCode, std::string_view description) {
  constexpr std::string_view kPrefix = "publishEventLog";
  if (eventCode == 1 || description.empty()) return errorutil::Errorf(kPrefix, "invalid arguments");

  httputil::RequestHandler handler;
  // An event text quoting a script's output need not be UTF-8: it is sent with replacements.
  handler.Body = jsonutil::Encode(nlohmann::ordered_json{{"Description", description},
                                                         {"DeviceIdentifier", datainterface::GetDeviceID()},
                                                         {"DeviceType", std::to_string(datainterface::GetPlatformType())},
                                                         {"EventType", eventCode}});
  handler.RawURL = datainterface::GetEventLogURL();
  handler.ContentType = "application/json";
  handler.EnableHMAC = true;
  // Any reply counts as delivered: the event log answers nothing the agent acts on.
  return errorutil::Wrap(kPrefix, handler.Post().err);
}

}  // namespace core
