#pragma once
// Copying folder trees and files, for the tool's log collection. The source may lie in a
// folder that another account writes: only folders and regular files are copied, and no link
// is ever followed, so a planted link cannot make the copy read a file outside the tree.

#include <string>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/sysutil/file.h"

namespace filesystemutil {

// Copies the tree at `source` into `destination`, which is made with every missing parent;
// folders and files keep their permission bits. A link or special file in the tree is
// skipped with a log line. A failing entry does not stop the copy: the last entry error is
// the result. Errors carry "CopyDir".
errorutil::Error CopyDir(const std::string& source, const std::string& destination);

// Copies everything from `from`'s position to its end into `to`, gives `to` the permission
// bits of `from` and closes it. Failures are step failures.
errorutil::Error CopyContent(const sysutil::File& from, sysutil::File to);

}  // namespace filesystemutil
