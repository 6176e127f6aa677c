#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error EnrollCommand::Execute(const Args&) { return errorutil::NotAvailable("enroll"); }

}  // namespace qenduvoutil
