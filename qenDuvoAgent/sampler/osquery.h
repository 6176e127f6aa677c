#pragma once
// The osquery runner: one `osqueryi --json <query>` run per kind with a query, its rows
// decoded by column name.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/sampler/sampler.h"

namespace sampler {

// The query text of a kind; "" for the kinds without one.
std::string_view QueryOf(SampleType kind);

// One row per object of osquery's JSON array, each holding the texts of `columns` in that
// order (a column is matched without regard to case; a missing one is ""). An empty array is
// no error: the kind judges it. Errors start with "util.collectUsingOSQuery". A failed run is
// logged at error level as `runFailureLead`, the run's failure, " output: " and its standard
// error; a kind with a line of its own passes its lead.
errorutil::Result<std::vector<std::vector<std::string>>> collectUsingOSQuery(
    const std::string& osqueryPath, SampleType kind, std::span<const std::string_view> columns,
    std::string_view runFailureLead = "util.collectUsingOSQuery: ");

// The first row of the kind's query, errors after `prefix`: the runner's, or "osquery
// returned empty sample" when there is no row.
errorutil::Result<std::vector<std::string>> FirstOSQueryRow(std::string_view prefix, const std::string& osqueryPath,
                                                            SampleType kind, std::span<const std::string_view> columns);

}  // namespace sampler
