#include "qenDuvoAgent/sampler/factory.h"

#include "qenDuvoAgent/sampler/capability.h"
#include "qenDuvoAgent/sampler/kinds.h"
#include "qenDuvoAgent/sampler/memory.h"
#include "qenDuvoAgent/sampler/network.h"
#include "qenDuvoAgent/sampler/security.h"
#include "qenDuvoAgent/sampler/system.h"
#include "qenDuvoAgent/sampler/wifi.h"

namespace sampler {
namespace {

// A kind that is not part of this build: never collected, so left out of the document.
class unavailableSample final : public sampler {
 public:
  explicit unavailableSample(SampleType kind) : kind_(kind) {}
  errorutil::Error collectNatively() override { return errorutil::NotAvailable(KindName(kind_)); }
  errorutil::Error collectUsingOSQuery(const std::string&) override { return errorutil::ErrNoOSQuerySupport; }
  nlohmann::ordered_json ToJSON() const override { return nullptr; }

 private:
  SampleType kind_;
};

}  // namespace

errorutil::Result<std::unique_ptr<sampler>> newSampler(SampleType kind, const HostInfoReader& host) {
  switch (kind) {
    case SampleType::Memory: return {std::make_unique<memorySample>(host), {}};
    case SampleType::SystemV4: return {std::make_unique<systemSample>(host), {}};
    case SampleType::NetworkAdapter: return {std::make_unique<networkSample>(host), {}};
    case SampleType::NetworkWLANV2: return {std::make_unique<wlanSampleV2>(host), {}};
    case SampleType::DeviceCapability: return {std::make_unique<capabilitySample>(), {}};
    case SampleType::SecurityInformation: return {std::make_unique<securitySample>(), {}};
    case SampleType::ProfileList:
    case SampleType::CertificateList:
    case SampleType::ApplicationListV2:
    case SampleType::ManagedAppList: return {std::make_unique<unavailableSample>(kind), {}};
    case SampleType::All: break;
  }
  return {nullptr, errorutil::Errorf("newSampler", "invalid sample type")};
}

}  // namespace sampler
