#pragma once
// Errors of system calls: a step failure is the short name of the step that failed, ": " and
// the system's description of the error number.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace errorutil {

// The system's description of an error number ("No such file or directory"); thread-safe.
std::string SystemErrorText(int errnum);

// "step: <description of errnum>".
Error StepError(std::string_view step, int errnum);

}  // namespace errorutil
