#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error StatusCommand::Execute(const Args&) { return errorutil::NotAvailable("status"); }

}  // namespace qenduvoutil
