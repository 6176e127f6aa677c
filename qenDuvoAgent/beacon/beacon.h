#pragma once
// Check-in: one signed post of the device's identity to the check-in endpoint.

#include <string>

#include "commonUtils/errorutil/error.h"

namespace beacon {

// One check-in: builds the body, posts it and judges the reply. Errors carry "SendBeacon".
errorutil::Error SendBeacon();

// The host's first non-loopback IPv4 address in dotted form; empty when there is none.
std::string GetIPAddress();

}  // namespace beacon
