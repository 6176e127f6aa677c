#pragma once
// The support bundle of the logs command: the agent's and the remote-support client's log
// folders, copied into a private staging folder and packed into one ZIP archive.

#include <string>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/sysutil/file.h"

namespace qenduvoutil {

// Where the remote-support client keeps its logs.
inline constexpr char kTandroLogFolder[] = "/usr/share/Tandro/Logs";

// Builds "qen-duvo-<local time>.zip" in `destination` ("/tmp" when empty), or, when that name
// is taken, the same name with a random suffix; nothing already there is ever written. The
// value is the archive's path, also with a zip error. Errors carry "collectDuvoLogs".
errorutil::Result<std::string> collectDuvoLogs(const std::string& destination);

// Writes the tree at `source` as a ZIP archive into the empty file `archive`: the root as
// "./", then every folder and file by its path below the root, in name order; files are
// deflated. Errors carry "zipSource".
errorutil::Error zipSource(const std::string& source, const sysutil::File& archive);

}  // namespace qenduvoutil
