#pragma once
// The Puppet driver.

#include <string>

#include "commonUtils/errorutil/error.h"

namespace puppet {

// Path of the Puppet program. Errors carry "GetPuppetAppPath".
errorutil::Result<std::string> GetPuppetAppPath();

// Applies again every kept manifest. Errors carry "ReapplyManifest".
errorutil::Error ReapplyManifest();

}  // namespace puppet
