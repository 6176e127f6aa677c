#include "qenDuvoAgent/sampler/kinds.h"

#include <array>

namespace sampler {
namespace {

constexpr std::array<std::string_view, 10> kNames = {
    "Memory",         "SystemV4",        "NetworkAdapter",    "NetworkWLANV2",       "DeviceCapability",
    "ProfileList",    "CertificateList", "ApplicationListV2", "SecurityInformation", "ManagedAppList",
};

}  // namespace

std::string_view KindName(SampleType kind) {
  const auto index = static_cast<size_t>(kind);
  return index < kNames.size() ? kNames[index] : std::string_view{};
}

std::vector<SampleType> ExpandRequest(const std::vector<SampleType>& request) {
  if (!request.empty() && request.front() != SampleType::All) return request;
  // Capability before Wi-Fi, managed apps before security.
  return {SampleType::Memory,          SampleType::SystemV4,          SampleType::NetworkAdapter,
          SampleType::DeviceCapability, SampleType::NetworkWLANV2,    SampleType::ProfileList,
          SampleType::CertificateList,  SampleType::ApplicationListV2, SampleType::ManagedAppList,
          SampleType::SecurityInformation};
}

}  // namespace sampler
