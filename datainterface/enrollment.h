#pragma once
// Enrollment state that only the tool reads: whether an enrollment runs, where the device
// enrolled and where the server keeps its user.

#include <string>

#include "databaseutil/handle.h"

namespace datainterface {

// Generic-data keys of the enrollment.
inline constexpr char kEnrollmentInProgress[] = "EnrollmentInProgress";
inline constexpr char kEnrolledServer[] = "EnrolledServer";

// The "EnrollmentInProgress" row read as a truth value; a missing row or a failed read is
// logged and counts as false.
bool IsEnrollmentInProgress();
bool isEnrollmentInProgress(databaseutil::IDBHandleFactory& handle);

// The server's address of the enrolled user of this device; "" when there is no server.
std::string GetEnrollmentUserInfoURL();

// The stored "EnrolledServer"; "" when it cannot be read (logged).
std::string GetEnrolledServerURL();

}  // namespace datainterface
