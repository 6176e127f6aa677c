#pragma once
// The check-in reply: {"d": {"Status": n, ...}}, member names matched without regard to case.

#include <cstdint>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace beacon {

struct Reply {
  int64_t status = 0;  // 0 when "d" or its "Status" is absent
  // The reply for the log, without "AgentSettingPayload": the settings can carry the
  // device's signing token.
  std::string loggable;
};

// Fails with "decoding the JSON: ..." for a body that is no JSON of the reply's shape.
errorutil::Result<Reply> ParseReply(std::string_view body);

}  // namespace beacon
