#pragma once
// The enrolled user as the server knows it.

#include <string>

#include "commonUtils/errorutil/error.h"

namespace enroll {

struct EnrolledUserInfo {
  std::string UserName;
  std::string LocationGroup;
  std::string UserUUID;
};

// Asks the server (signed) for the user this device enrolled for. Errors carry
// "getEnrollmentUserDetails".
errorutil::Result<EnrolledUserInfo> getEnrollmentUserDetails();

}  // namespace enroll
