#pragma once
// What every sample kind's record does: fill itself natively or from osquery, and give its
// JSON. Records leave out a key whose value is 0, false or empty unless their kind says the
// key is always written.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commonUtils/errorutil/error.h"

namespace sampler {

class sampler {
 public:
  virtual ~sampler() = default;
  // Fills the record with the kind's own probes.
  virtual errorutil::Error collectNatively() = 0;
  // Fills the record from osquery; errorutil::ErrNoOSQuerySupport at once for a kind
  // without a query.
  virtual errorutil::Error collectUsingOSQuery(const std::string& osqueryPath) = 0;
  virtual nlohmann::ordered_json ToJSON() const = 0;
};

// Writes the member unless the value is its type's zero.
template <typename T>
void PutNonZero(nlohmann::ordered_json& json, std::string_view key, const T& value) {
  if (value != T{}) json[std::string(key)] = value;
}

// A capacity as a JSON number in its shortest form: whole values without a fraction (58, not
// 58.0).
inline nlohmann::ordered_json ShortestNumber(double value) {
  if (std::trunc(value) == value && std::fabs(value) < 9.0e15) return static_cast<int64_t>(value);
  return value;
}

}  // namespace sampler
