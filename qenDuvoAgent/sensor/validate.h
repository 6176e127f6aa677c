#pragma once
// Checking a sensor's output against its declared response type.

#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace sensor {

// Empty when `output` is a value of `responseType`: "String" (any text but the empty one),
// "Integer" (a sign and decimal digits within 32 bits), "Boolean" (1, t, T, TRUE, true, True
// and their false forms) or "DateTime" (see checkDateTime). Errors carry "validateResult"; all
// but the one for an empty output are logged.
errorutil::Error validateResult(std::string_view output, std::string_view responseType);

// Whether the whole text is a date and time in one of the accepted forms: RFC 3339 (with or
// without a fraction), the C library's asctime and the date command's form, the same with a
// numeric offset, RFC 822, RFC 850 and RFC 1123 (abbreviated zones or numeric offsets), and a
// 12-hour clock time such as 1:05PM. A blank matches one or more blanks; month and weekday
// names are English in any letter case; zones are written in capitals; a fraction may follow
// the seconds after "." or ","; every field must lie in its range.
bool checkDateTime(std::string_view text);

}  // namespace sensor
