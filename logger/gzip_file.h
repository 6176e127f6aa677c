#pragma once
// Replaces a file by its gzip form next to it.

#include <string>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/sysutil/file.h"

namespace logger {

// Writes the regular file `name` of `folder` gzip-compressed to `name` + ".gz" with the source's
// mode and owner, then removes the source. Nothing there is followed or waited on: a link, a FIFO
// or a device is refused. A ".gz" already there (cut short by a crash) is replaced by a new file;
// on failure the source stays and no partial ".gz" is left behind.
errorutil::Error GzipFile(const sysutil::File& folder, const std::string& name);

}  // namespace logger
