#pragma once
// The remote-support registration operations of the command socket.

#include "commonUtils/errorutil/error.h"

#include <string>

namespace agent {

errorutil::Error UnregisterTandro(const std::string& arg, std::string& reply);
errorutil::Error RegisterTandro(const std::string& arg, std::string& reply);

}  // namespace agent
