#pragma once
// The steps of one check-in, apart so that tests can drive them with their own clock and
// replies.

#include <chrono>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace beacon {

// The device id, "-" and the moment in UTC as 14 digits (YYYYMMDDhhmmss).
std::string getTransactionID(std::string_view deviceID, std::chrono::system_clock::time_point now);

// The check-in body: {"payLoad":{...}} with the eight members in their fixed order. Text that
// is not UTF-8 is sent with replacement characters, so the body is always made.
std::string fetchPayloadDetail(std::chrono::system_clock::time_point now);

// Judges the server's reply by its "d"."Status": 0 (or none) fails, anything else succeeds.
errorutil::Error processResponse(std::string_view body);

}  // namespace beacon
