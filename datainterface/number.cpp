/*
 * Reads a signed decimal by gathering the digits as a positive 64-bit magnitude and applying the
 * sign last, which leaves room for the one extra negative value. The scan goes on after the range
 * is exceeded, so a bad character further on still makes the result a syntax error.
 */
#include "datainterface/number.h"

#include <limits>

#include "commonUtils/errorutil/text.h"

namespace datainterface {

errorutil::Result<int32_t> ParseInt32(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty()) {
    return {0, errorutil::Errorf("parsing number", "{}: invalid syntax", errorutil::Quote(text))};
  }
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const int64_t limit = negative ? kMax + 1 : kMax;
  int64_t magnitude = 0;
  bool outOfRange = false;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return {0, errorutil::Errorf("parsing number", "{}: invalid syntax", errorutil::Quote(text))};
    }
    // Past the limit the magnitude stops growing and cannot overflow: 99999999999 stops at
    // 9999999999, while its last digit is still checked.
    if (!outOfRange) magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) outOfRange = true;
  }
  if (outOfRange) {
    const int32_t nearest =
        negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    return {nearest, errorutil::Errorf("parsing number", "{}: value out of range", errorutil::Quote(text))};
  }
  return {static_cast<int32_t>(negative ? -magnitude : magnitude), {}};
}

}  // namespace datainterface
