#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error UninstallCommand::Execute(const Args&) { return errorutil::NotAvailable("uninstall"); }

}  // namespace qenduvoutil
