/*
 * Answers the logs command with a "not available" error, whatever its arguments.
 */
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error LogsCommand::Execute(const Args&) { return errorutil::NotAvailable("logs"); }

}  // namespace qenduvoutil
