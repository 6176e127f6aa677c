/*
 * Holds header fields as name and value pairs in the order they were added; Add allows a name to
 * appear repeatedly, and Get returns the first match.
 */
#include "commonUtils/httputil/headers.h"

#include <strings.h>

namespace httputil {

void Headers::Set(std::string_view name, std::string_view value) {
  for (auto& field : fields_) {
    if (field.first == name) {
      field.second = value;
      return;
    }
  }
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& field : fields_) {
    // Without the length check a search for "Content" would match "Content-Type".
    if (field.first.size() == name.size() &&
        strncasecmp(field.first.data(), name.data(), name.size()) == 0) {
      return field.second;
    }
  }
  return std::nullopt;
}

}  // namespace httputil
