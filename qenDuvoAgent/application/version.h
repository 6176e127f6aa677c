#pragma once
// Version ordering of the native package managers.

#include <string_view>

namespace application {

// Debian order ("[epoch:]upstream[-revision]", "~" before everything, even the end): negative
// when `a` is older than `b`, 0 when equal, positive when newer.
int CompareDebianVersions(std::string_view a, std::string_view b);

// RPM order ("[epoch:]version[-release]", segments of digits or letters, "~" before
// everything, "^" after the end only): the sign as above.
int CompareRpmVersions(std::string_view a, std::string_view b);

}  // namespace application
