#pragma once
// The DeviceCapability kind: the 8-byte mask of optional features this agent offers (remote
// support, a fixed bit, differential resource actions), sent in base64. Natively only.

#include <array>
#include <cstdint>
#include <string>

#include "qenDuvoAgent/sampler/record.h"

namespace sampler {

inline constexpr uint32_t kRemoteSupportBit = 33;
inline constexpr uint32_t kFixedBit = 36;
inline constexpr uint32_t kDifferentialActionBit = 37;

// Whether the remote-management feature is on and the remote-support application binds.
bool isRemoteManagementAvailable();

class capabilitySample final : public sampler {
 public:
  errorutil::Error collectNatively() override;
  errorutil::Error collectUsingOSQuery(const std::string&) override { return errorutil::ErrNoOSQuerySupport; }
  nlohmann::ordered_json ToJSON() const override;

  // Sets bit n (bit n mod 8 of byte n div 8); above 63 an error that changes nothing.
  errorutil::Error SetCapability(uint32_t bit);
  // Sets the bits and the text form; never fails.
  errorutil::Error collect();
  // Capabilities becomes the base64 text of the mask.
  void finalizeSample();

  int32_t ManufacturerID = 0;
  int32_t EnterpriseAPIVersion = 0;
  std::string EnterpriseVersionDescription;
  std::string Capabilities;
  std::array<uint8_t, 8> Bytes{};
};

}  // namespace sampler
