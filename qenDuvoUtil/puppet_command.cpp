#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error PuppetCommand::Execute(const Args&) { return errorutil::NotAvailable("puppet"); }

}  // namespace qenduvoutil
