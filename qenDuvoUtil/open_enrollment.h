#pragma once
// Open enrollment: the settings strings come from a browser cookie of the desktop user.

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

errorutil::Error openEnrollment();

}  // namespace qenduvoutil
