#pragma once
// What travels on the push channel: the session id, the two messages the agent sends and the
// envelope of messages the service answers an idle message with.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace velmo {

// SHA-1 of the device id followed by the built-in salt, as 40 upper-case hexadecimal digits;
// the same for a device across restarts. An empty id is read from the store again.
std::string getVELMOSessionID(std::string deviceID);

// The connect message (type 0) under a new random id.
std::string ConnectMessage();
// The idle message (type 1) from `deviceID`, written as a JSON string.
std::string IdleMessage(std::string_view deviceID);

// One message of an envelope; only the members the agent acts on are kept.
struct message {
  int64_t type = 0;
  std::string command;  // "payload"."command"
};

// The name of a message type in log lines; a type outside 0 to 9 is written as its number.
std::string TypeName(int64_t type);

// The envelope's messages in order. Member names match in any letter case; a member of the
// wrong type anywhere fails the whole envelope. Errors are the JSON decoding step's.
errorutil::Result<std::vector<message>> DecodeEnvelope(std::string_view body);

}  // namespace velmo
