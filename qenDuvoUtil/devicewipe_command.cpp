#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error DeviceWipeCommand::Execute(const Args&) { return errorutil::NotAvailable("devicewipe"); }

}  // namespace qenduvoutil
