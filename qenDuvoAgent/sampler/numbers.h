#pragma once
// Number forms of the sample kinds.

#include <cstdint>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace sampler {

// The unit code that goes with figures in MiB.
inline constexpr uint64_t kUnitMiB = 10;

constexpr uint64_t ToMiB(uint64_t bytes) { return bytes >> 20; }
constexpr uint64_t ToWholeGiB(uint64_t bytes) { return bytes >> 30; }

// A decimal unsigned 64-bit count: digits only, within range.
errorutil::Result<uint64_t> ParseCount(std::string_view text);

}  // namespace sampler
