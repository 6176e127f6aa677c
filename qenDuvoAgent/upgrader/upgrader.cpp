#include "qenDuvoAgent/upgrader/upgrader.h"

#include "logger/logger.h"

namespace upgrader {

errorutil::Error Upgrader::CheckForUpgrades() { return errorutil::NotAvailable("CheckForUpgrades"); }

void finalizeUpgrade() { logger::E("finalizeUpgrade: not available in this build"); }

}  // namespace upgrader
