#include "qenDuvoAgent/sampler/collection.h"

#include <string_view>

#include "commonUtils/jsonutil/jsonutil.h"

namespace sampler {
namespace {

struct Member {
  SampleType kind;
  std::string_view key;
  bool single;       // holds one record, not a list of them
  bool nullWithout;  // written as null when no record was added
};

// Serialisation order of the document.
constexpr Member kMembers[] = {
    {SampleType::Memory, "memory_samples", false, false},
    {SampleType::SystemV4, "system_samples_v4", false, false},
    {SampleType::NetworkAdapter, "network_adapter_samples", true, false},
    {SampleType::NetworkWLANV2, "network_wlan_samples_v2", false, false},
    {SampleType::DeviceCapability, "device_capability_samples", false, false},
    {SampleType::ProfileList, "profile_list_samples", true, true},
    {SampleType::CertificateList, "certificate_list_samples", false, true},
    {SampleType::ApplicationListV2, "application_list_samples", false, true},
    {SampleType::SecurityInformation, "security_information_samples", false, false},
    {SampleType::ManagedAppList, "managed_application_list_samples", false, false},
};

const Member* MemberOf(SampleType kind) {
  for (const auto& member : kMembers) {
    if (member.kind == kind) return &member;
  }
  return nullptr;
}

}  // namespace

void sampleCollection::aggregateSamplesCollection(SampleType kind, const sampler& record) {
  const Member* member = MemberOf(kind);
  if (member == nullptr) return;
  auto& records = records_[static_cast<size_t>(kind)];
  if (member->single) records.clear();
  records.push_back(record.ToJSON());
}

errorutil::Result<std::string> sampleCollection::Serialize() const {
  nlohmann::ordered_json document = {{"device_type", "Linux"}};
  for (const auto& member : kMembers) {
    const auto& records = records_[static_cast<size_t>(member.kind)];
    const std::string key(member.key);
    if (records.empty()) {
      if (member.nullWithout) document[key] = nullptr;
    } else if (member.single) {
      document[key] = records.back();
    } else {
      document[key] = records;
    }
  }
  // Text that is not UTF-8 (a host name, a hardware model) is sent with replacement characters.
  return {jsonutil::Encode(document), {}};
}

}  // namespace sampler
