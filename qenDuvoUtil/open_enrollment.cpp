/*
 * Answers with a not-available error and enrolls nothing.
 */
#include "qenDuvoUtil/open_enrollment.h"

namespace qenduvoutil {

errorutil::Error openEnrollment() { return errorutil::NotAvailable("enroll: cookie enrollment"); }

}  // namespace qenduvoutil
