#pragma once
// The installation's directories. Each is resolved once per process, from the path file
// "/etc/qen-duvo.conf", else from the home variable QENHOME, else from a built-in default,
// and then stays the same. An accessor never fails; its text can be empty (see the resolver).

#include <string>

namespace configutil {

std::string HomeDirectory();
std::string IPCDirectory();
std::string BinDirectory();
std::string DataDirectory();
std::string ConfigDirectory();
std::string ShareDirectory();
std::string LogDirectory();
std::string ExtrasDirectory();

}  // namespace configutil
