#include "qenDuvoAgent/sampler/factory.h"

#include "qenDuvoAgent/sampler/applist.h"
#include "qenDuvoAgent/sampler/capability.h"
#include "qenDuvoAgent/sampler/certlist.h"
#include "qenDuvoAgent/sampler/managedapps.h"
#include "qenDuvoAgent/sampler/memory.h"
#include "qenDuvoAgent/sampler/network.h"
#include "qenDuvoAgent/sampler/profilelist.h"
#include "qenDuvoAgent/sampler/security.h"
#include "qenDuvoAgent/sampler/system.h"
#include "qenDuvoAgent/sampler/wifi.h"

namespace sampler {

errorutil::Result<std::unique_ptr<sampler>> newSampler(SampleType kind, const HostInfoReader& host) {
  switch (kind) {
    case SampleType::Memory: return {std::make_unique<memorySample>(host), {}};
    case SampleType::SystemV4: return {std::make_unique<systemSample>(host), {}};
    case SampleType::NetworkAdapter: return {std::make_unique<networkSample>(host), {}};
    case SampleType::NetworkWLANV2: return {std::make_unique<wlanSampleV2>(host), {}};
    case SampleType::DeviceCapability: return {std::make_unique<capabilitySample>(), {}};
    case SampleType::SecurityInformation: return {std::make_unique<securitySample>(), {}};
    case SampleType::ProfileList: return {std::make_unique<profileListSample>(), {}};
    case SampleType::CertificateList: return {std::make_unique<certificateListSample>(), {}};
    case SampleType::ApplicationListV2: return {std::make_unique<applicationListSample>(), {}};
    case SampleType::ManagedAppList: return {std::make_unique<managedApplicationListSample>(), {}};
    case SampleType::All: break;
  }
  return {nullptr, errorutil::Errorf("newSampler", "invalid sample type")};
}

}  // namespace sampler
