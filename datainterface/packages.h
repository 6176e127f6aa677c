#pragma once
// Installed packages as the native package manager (dpkg or rpm) reports them.

#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

struct PackageInfo {
  std::string installed_size;  // KiB, from dpkg and rpm alike
  std::string version;
  bool operator==(const PackageInfo&) const = default;
};

// Version and installed size of a package; both empty when nothing is known.
PackageInfo GetPackageInfo(const std::string& name);

// Whether the native package manager reports the package installed.
bool IsAppIDExist(const std::string& name);

// Runs the default package manager's query program (dpkg-query or rpm) with `args`.
errorutil::Result<std::string> getPackageInfoFromPackageManager(const std::vector<std::string>& args);

}  // namespace datainterface
