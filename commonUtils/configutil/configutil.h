#pragma once
// The installation's directories. Each is resolved once per process, from the path file
// "/etc/qen-duvo.conf", else from the home variable QENHOME, else from a built-in default,
// and then stays the same. An accessor never fails; its text can be empty (see the resolver).

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace configutil {

std::string HomeDirectory();
std::string IPCDirectory();
std::string BinDirectory();
std::string DataDirectory();
std::string ConfigDirectory();
std::string ShareDirectory();
std::string LogDirectory();
std::string ExtrasDirectory();

// `name` inside `directory`, one of the directories above. A directory that resolved empty is
// an error: the name alone would be taken relative to the working directory, "/" for the agent.
errorutil::Result<std::string> PathIn(const std::string& directory, std::string_view name);

}  // namespace configutil
