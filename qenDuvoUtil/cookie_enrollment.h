#pragma once
// Open enrollment's own steps, run as root: the settings cookie's values read by this tool
// running again as the user at the desktop, then handed to the enrollment, newest first.

#include <functional>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

// Enrolls with the first settings string that works; the last failure otherwise.
using CookieEnrollment = std::function<errorutil::Error(const std::vector<std::string>& settings)>;

// The whole open enrollment with `enroll` as its last step. Failures before it carry
// "OpenEnrollment"; a failed enrollment also prints its one line for the user.
errorutil::Error runOpenEnrollment(const CookieEnrollment& enroll);

// The values of the cookie `name` of the active desktop user. Errors carry "getCookieValues"
// when there is no such user.
errorutil::Result<std::vector<std::string>> getCookieValues(const std::string& name);

// Runs this tool's cookie-read as `user` and splits what it printed. Errors carry
// "readUsersCookie".
errorutil::Result<std::vector<std::string>> readUsersCookie(const std::string& user, const std::string& name);

}  // namespace qenduvoutil
