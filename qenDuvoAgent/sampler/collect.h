#pragma once
// The steps of a collection: the collection loop, the transmission and the managed-app
// package lookup.

#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/records.h"
#include "qenDuvoAgent/sampler/collection.h"
#include "qenDuvoAgent/sampler/hostinfo.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace sampler {

// CollectAndTransmitSample with the native probes reading `host`.
errorutil::Error collectAndTransmit(const std::vector<SampleType>& types, const HostInfoReader& host);

// Fills the document with the kinds in list order, through osquery where the kind has a query
// and `osqueryPath` exists, natively otherwise or when osquery fails. A kind that fails is
// logged and left out. Always succeeds.
errorutil::Error collectSamples(const std::string& osqueryPath, const std::vector<SampleType>& kinds,
                                sampleCollection& document, const HostInfoReader& host);

// Posts the document, signed, to the sample endpoint; 200 and 202 are success.
errorutil::Error transmitSample(const sampleCollection& document, bool waitOnNetwork);

}  // namespace sampler
