#pragma once
// Feature state: the built-in feature table, overridden per device by FeatureFlag rows.

#include <string>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"

namespace datainterface {

// False for an empty name and for a name outside the built-in table; otherwise the device's
// FeatureFlag row (non-zero is on) when it can be read, else the built-in default. Never fails.
bool IsFeatureEnabled(const std::string& name);

// The stored override of one feature through the given FeatureFlag handle: non-zero is true.
errorutil::Result<bool> getOverrideFeatureFlagStatus(databaseutil::IDBHandleFactory& handle,
                                                     const std::string& name);

}  // namespace datainterface
