#pragma once
// Waiting for another process to create a file: the tool's SAML callback arrives this way.

#include <chrono>
#include <string>

#include "commonUtils/errorutil/error.h"

namespace core {

// Waits until `path` is created in its folder and returns its content, read a moment later
// so that the writer has finished. A file that exists already makes no creation event.
// Errors carry "core.MonitorFileCreation"; running out of time is "timed out waiting for saml
// token".
errorutil::Result<std::string> MonitorFileCreation(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace core
