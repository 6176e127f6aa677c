/*
 * Turns errno values into text; ENOENT gives "step: No such file or directory".
 */
#include "commonUtils/errorutil/system.h"

#include <system_error>

namespace errorutil {

std::string SystemErrorText(int errnum) { return std::generic_category().message(errnum); }

Error StepError(std::string_view step, int errnum) {
  return Errorf(step, "{}", SystemErrorText(errnum));
}

}  // namespace errorutil
