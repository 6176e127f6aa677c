#pragma once
// The sensor folder and the sensors' script files. The folder belongs to the service account,
// which may plant links and FIFOs there, so root reaches it only through the root-safe file
// interface: nothing here follows a link, and owner and mode are set through the descriptor.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/sysutil/file.h"

namespace sensor {

// "<sensor folder>/<uuid>.sh" for a "Bash" sensor; "" when either text is empty, when the
// uuid is not a single path component, or for another query type (a warning is logged).
std::string generateFilePath(std::string_view uuid, std::string_view queryType);

// The sensor folder, open; made where missing (0700, parents too), and a folder made here is
// given to the owner that "UserID" and "GroupID" name (a failure is logged only).
errorutil::Result<sysutil::File> OpenSensorFolder();

// Puts `script` into a new file at `path`, a path of generateFilePath, in place of whatever
// entry had that name: mode 0600, given to the folder's owner (a failure is logged only).
// Nothing to write is an error.
errorutil::Error WriteScript(const std::string& path, std::string_view script);

}  // namespace sensor
