/*
 * Answers the featureflag command with a "not available" error, whatever its arguments.
 */
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error FeatureFlagCommand::Execute(const Args&) { return errorutil::NotAvailable("featureflag"); }

}  // namespace qenduvoutil
