#pragma once
// Routines of the agent shared with samples, sensors and managed resources.

#include <cstdint>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace core {

// Posts one device event (code and description) to the event-log endpoint. Code 1 or an
// empty text fail with "invalid arguments"; errors carry "publishEventLog".
errorutil::Error PublishEventLog(int32_t eventCode, std::string_view description);

// Orders two version texts: negative when left is older, 0 when equal or either is empty,
// positive when left is newer. Each text is cut before its first "-" and split at "."; the
// shorter is padded with 0 pieces; the first differing piece decides, and the result is
// left's piece minus right's. A piece that is not a decimal integer counts as 0 (logged).
int CompareVersions(std::string_view left, std::string_view right);

// Locks every login session, then ends each one: the bash script that the lock command and the
// device wipe run as root. The pid comes two fields after the login time, since who writes the
// date as one field or, in the C locale, as two.
inline constexpr char kLockSessionsScript[] =
    "loginctl lock-sessions >/dev/null 2>&1; for pid in $(who -u | awk -F' ' '"
    "{ for (i = 3; i + 2 <= NF; i++) if ($i ~ /^[0-9]+:[0-9]+$/) { if ($(i + 2) ~ /^[0-9]+$/) print $(i + 2); break } }"
    "'); do kill $pid; done";

// Starts the system's reboot program as root without waiting for it.
errorutil::Error Reboot();

// The console user's name; empty when none is found or it is a system account.
std::string GetCurrentUser();

}  // namespace core
