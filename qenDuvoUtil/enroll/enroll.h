#pragma once
// The enrollment client: native enrollment led by the server, open enrollment from settings
// strings, and the notice to the server that the device unenrolls.

#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoUtil/enroll/register.h"

namespace enroll {

// Native enrollment with the group (or token), the credentials and the server base; an empty
// server is the one stored at an earlier enrollment. `business` carries the terminal and the
// SAML hand-over. Errors carry "enrollDevice".
errorutil::Error Enroll(const std::string& group, const std::string& user, const std::string& password,
                        const std::string& server, registerBusiness business = {});

// Open enrollment: each settings string in turn until one is installed. Errors carry
// "enrollWithCookie".
errorutil::Error enrollWithCookie(const std::vector<std::string>& settings);

// Replaces the SAML hand-over file with `callback`, for the enrollment that waits for it.
errorutil::Error WriteSamlHandOver(const std::string& callback);

// Tells the server that the device unenrolls, then asks its command processor once. Errors
// carry "enroll.PostWipeStatus" or "PostWipeStatus".
errorutil::Error PostWipeStatus(const std::string& server);

}  // namespace enroll
