#pragma once
// Work that needs root: run between the privilege pair, whose lock keeps raised sections
// apart across the process.

#include "commonUtils/processutil/privileges.h"

namespace agent {

using processutil::Raised;

}  // namespace agent
