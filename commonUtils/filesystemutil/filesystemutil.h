#pragma once
// Creating, writing, hashing, listing and emptying files and folders, with the service
// account as owner of whatever is created.

#include <string>

namespace filesystemutil {

// False for the empty path and for a path that is absent; any other failure to read the
// path's status (a refused parent, say) counts as existing.
bool Exists(const std::string& path);

}  // namespace filesystemutil
