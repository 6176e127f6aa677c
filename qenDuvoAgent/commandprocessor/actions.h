#pragma once
// What commands do beyond calling another package's entry point.

#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace commandprocessor {

// Locks every login session and ends the processes of logged-in users.
errorutil::Error lockLoginSessions();

// Stores "DeviceWipeStatus" = "1": a wipe was ordered.
errorutil::Error setDeviceWipeStatus();

// Stores the user's name and location group; both must be given.
errorutil::Error updateUserInfo(std::string_view user, std::string_view group);

// Sends the profile list, and the certificate list when a certificate payload changed.
void sendCustomSample(bool isCertPayload);

}  // namespace commandprocessor
