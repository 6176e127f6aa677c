#pragma once
// The text form of the tool's JSON reports: compact, or one member per line indented by tabs;
// "<", ">", "&", U+2028 and U+2029 are written as \u escapes so a report can be pasted into a
// web page or a script safely.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil {

// Encoding failures carry `prefix`. Invalid UTF-8 in a text becomes U+FFFD.
errorutil::Result<std::string> EncodeReport(const nlohmann::ordered_json& report, bool pretty,
                                            std::string_view prefix);

}  // namespace qenduvoutil
