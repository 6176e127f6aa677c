#include "qenDuvoAgent/sampler/collect.h"

#include <algorithm>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "datainterface/command.h"
#include "datainterface/featureflags.h"
#include "logger/logger.h"
#include "qenDuvoAgent/sampler/factory.h"
#include "qenDuvoAgent/sampler/kinds.h"

namespace sampler {
namespace {

constexpr char kFeature[] = "SampleCollection";
constexpr std::string_view kCollectSamples = "collectSamples";

bool NeedsManagedAppScan(const std::vector<SampleType>& kinds) {
  return std::ranges::any_of(kinds, [](SampleType kind) {
    return kind == SampleType::ApplicationListV2 || kind == SampleType::ManagedAppList;
  });
}

}  // namespace

errorutil::Error collectSamples(const std::string& osqueryPath, const std::vector<SampleType>& kinds,
                                sampleCollection& document, const HostInfoReader& host) {
  if (NeedsManagedAppScan(kinds)) ScanManagedApps();
  const bool useOSQuery = filesystemutil::Exists(osqueryPath);
  if (!useOSQuery) logger::D("collectSamples: OSQuery is not detected on the host");
  for (SampleType kind : kinds) {
    auto [record, err] = newSampler(kind, host);
    if (err) {
      logger::E("{}", errorutil::Wrap(kCollectSamples, err));
      continue;
    }
    if (useOSQuery) {
      auto osqueryErr = record->collectUsingOSQuery(osqueryPath);
      if (!osqueryErr) {
        document.aggregateSamplesCollection(kind, *record);
        continue;
      }
      if (!osqueryErr.Is(errorutil::ErrNoOSQuerySupport)) {
        logger::W("{}: sample type: {}", errorutil::Wrap(kCollectSamples, osqueryErr), KindName(kind));
      }
    }
    if (auto nativeErr = record->collectNatively()) {
      logger::E("{}: sample type: {}", errorutil::Wrap(kCollectSamples, nativeErr), KindName(kind));
      continue;
    }
    document.aggregateSamplesCollection(kind, *record);
  }
  return {};
}

errorutil::Error collectAndTransmit(const std::vector<SampleType>& types, const HostInfoReader& host) {
  logger::I("CollectAndTransmitSample ++");
  const std::vector<SampleType> kinds = ExpandRequest(types);
  errorutil::Error err;
  if (!datainterface::IsFeatureEnabled(kFeature)) {
    logger::W("New sample collection features are disabled");
  } else {
    sampleCollection document;
    (void)collectSamples(datainterface::GetOSQueryPath(), kinds, document, host);
    err = errorutil::Wrap("sampler.CollectAndTransmitSample", transmitSample(document, true));
  }
  logger::I("CollectAndTransmitSample --");
  return err;
}

errorutil::Error CollectAndTransmitSample(const std::vector<SampleType>& types) {
  return collectAndTransmit(types, SystemHostInfo());
}

}  // namespace sampler
