#pragma once
// Tab-separated records with the CSV rules: a field that starts with '"' is quoted (a doubled
// '"' inside stands for one, and it may span lines), a '"' inside an unquoted field is an error,
// empty lines are skipped, and records may differ in their number of fields.

#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace sampler {

errorutil::Result<std::vector<std::vector<std::string>>> ReadTabRecords(std::string_view text);

}  // namespace sampler
