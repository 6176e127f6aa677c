#pragma once
// The sample document: "device_type" and one member per kind, in a fixed order.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/sampler/record.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace sampler {

class sampleCollection {
 public:
  // Puts one filled record into its kind's member: appended for the list kinds, in place of
  // an earlier one for NetworkAdapter and ProfileList; other kinds are ignored.
  void aggregateSamplesCollection(SampleType kind, const sampler& record);

  // Compact JSON in member order. A kind without a record is left out, except ProfileList,
  // CertificateList and ApplicationListV2, which are then null.
  errorutil::Result<std::string> Serialize() const;

 private:
  static constexpr size_t kKinds = 10;
  std::array<std::vector<nlohmann::ordered_json>, kKinds> records_;
};

}  // namespace sampler
