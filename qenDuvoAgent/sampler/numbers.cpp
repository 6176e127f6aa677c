/*
 * Strict parsing of decimal counts, with separate errors for overflow and bad syntax.
 */
#include "qenDuvoAgent/sampler/numbers.h"

#include <charconv>

namespace sampler {

errorutil::Result<uint64_t> ParseCount(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return {0, errorutil::Errorf("parsing", "\"{}\": value out of range", text)};
  // The end check rejects trailing characters such as "12 "; empty text and signs fail as well.
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return {0, errorutil::Errorf("parsing", "\"{}\": invalid syntax", text)};
  }
  return {value, {}};
}

}  // namespace sampler
