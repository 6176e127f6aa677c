/*
 * Answers both calls without doing any work: one returns a not-available error, the other logs at
 * error level.
 */
#include "qenDuvoAgent/sampler/sampler.h"

#include "logger/logger.h"

namespace sampler {

errorutil::Error CollectAndTransmitSample(const std::vector<SampleType>&) {
  return errorutil::NotAvailable("sampler.CollectAndTransmitSample");
}

void ScanManagedApps() { logger::E("ScanManagedApps: not available in this build"); }

}  // namespace sampler
