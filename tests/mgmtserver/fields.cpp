/*
 * Scans the fields from the front, so a repeated field yields its first value, returned as a copy.
 */
#include "tests/mgmtserver/fields.h"

#include <strings.h>

namespace mgmtserver {

std::optional<std::string> FindField(const Fields& fields, std::string_view name) {
  for (const auto& [field, value] : fields) {
    // Without the size check, a longer field that merely starts with the name would match too.
    if (field.size() == name.size() && strncasecmp(field.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace mgmtserver
