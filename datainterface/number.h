#pragma once
// The strict decimal reading of numbers stored as text: an optional sign and digits only,
// within the signed 32-bit range.

#include <cstdint>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

// On failure the error is a "parsing number" step failure, and the value is 0 for text that
// is not a number or the nearest 32-bit limit for a number out of range.
errorutil::Result<int32_t> ParseInt32(std::string_view text);

}  // namespace datainterface
