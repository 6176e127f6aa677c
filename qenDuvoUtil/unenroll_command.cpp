#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error UnenrollCommand::Execute(const Args&) { return errorutil::NotAvailable("unenroll"); }

}  // namespace qenduvoutil
