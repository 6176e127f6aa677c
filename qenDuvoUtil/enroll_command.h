#pragma once
// Pieces of the enroll command that stand on their own.

#include <string>

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

struct EnrollCommand;

// The server base to enroll with: "https://" in place of "http://" or in front of a bare
// address. Errors carry "parseURL".
errorutil::Result<std::string> parseURL(std::string text);

// Replaces the stored proxy settings with the command's; the password is stored encrypted.
// Errors carry "updateProxyInfo".
errorutil::Error updateProxyInfo(const EnrollCommand& command);

// Writes "1" to mark an enrollment under way; any other value removes the mark.
errorutil::Error setEnrollmentProgressStatus(const std::string& value);

// Hands the SAML callback to the enrollment waiting for it.
errorutil::Error writeSamlToken(const std::string& callback);

}  // namespace qenduvoutil
