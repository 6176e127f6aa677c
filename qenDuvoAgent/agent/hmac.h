#pragma once
// The signing-key request that the tunnel program makes through the agent. The key goes to
// the caller only: it is neither stored nor logged.

#include "commonUtils/errorutil/error.h"

#include <string>

namespace agent {

// The JSON body for the group: the device's id, platform and bundle, the group as bundle and
// authentication group, authentication type 2, empty user name and password.
errorutil::Result<std::string> createHMACRetrievalReqBody(const std::string& group);
// Posts the signed request to the server's authentication endpoint and returns the
// "SKHMACKey" of its XML reply. Errors carry "retrieveHMACFromServer".
errorutil::Result<std::string> retrieveHMACFromServer(const std::string& group);

}  // namespace agent
