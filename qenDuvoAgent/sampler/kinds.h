#pragma once
// The sample kinds' names (for log lines) and the expansion of a request into kinds.

#include <string_view>
#include <vector>

#include "qenDuvoAgent/sampler/sampler.h"

namespace sampler {

// "Memory", "SystemV4", ... for kinds 0 to 9; "" for any other value.
std::string_view KindName(SampleType kind);

// The kinds a request collects, in collection order: every kind for an empty request or one
// that starts with All, else the request as it stands (duplicates and order kept).
std::vector<SampleType> ExpandRequest(const std::vector<SampleType>& request);

}  // namespace sampler
