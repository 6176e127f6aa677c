#include "qenDuvoUtil/open_enrollment.h"

#include "qenDuvoUtil/cookie_enrollment.h"
#include "qenDuvoUtil/enroll/enroll.h"

namespace qenduvoutil {

errorutil::Error openEnrollment() { return runOpenEnrollment(enroll::enrollWithCookie); }

}  // namespace qenduvoutil
