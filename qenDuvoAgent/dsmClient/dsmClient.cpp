/*
 * Answers the sync call with a not-available error and no restart.
 */
#include "qenDuvoAgent/dsmClient/dsmClient.h"

namespace dsmClient {

errorutil::Result<bool> SyncEntitlement() { return {false, errorutil::NotAvailable("SyncEntitlement")}; }

}  // namespace dsmClient
