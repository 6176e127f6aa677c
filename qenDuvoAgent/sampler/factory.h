#pragma once
// Fresh records by kind.

#include <memory>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/sampler/hostinfo.h"
#include "qenDuvoAgent/sampler/record.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace sampler {

// A fresh record of the kind, its native probes reading `host`; "newSampler: invalid sample
// type" outside 0 to 9.
errorutil::Result<std::unique_ptr<sampler>> newSampler(SampleType kind, const HostInfoReader& host);

}  // namespace sampler
