#pragma once
// The resource-action sync with the device gateway.

#include "commonUtils/errorutil/error.h"

namespace dsmClient {

// One resource-action sync. The value asks the caller to restart the agent service.
// Errors carry "SyncEntitlement".
errorutil::Result<bool> SyncEntitlement();

}  // namespace dsmClient
