#include "qenDuvoAgent/velmo/velmo.h"

#include "logger/logger.h"

namespace velmo {

void Client::Start() { logger::E("velmo.Start: not available in this build"); }

errorutil::Error Client::Stop() { return errorutil::NotAvailable("velmo.Stop"); }

}  // namespace velmo
