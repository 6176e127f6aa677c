#pragma once
// Header fields as a stand-in received them, in order.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mgmtserver {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The first value of the field, the name compared without regard to letter case.
std::optional<std::string> FindField(const Fields& fields, std::string_view name);

}  // namespace mgmtserver
