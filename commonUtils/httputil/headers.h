#pragma once
// An ordered list of header fields as they go on the wire. Names are kept exactly as written:
// setting a name replaces the value stored under exactly that name and nothing else, so
// "content-type" and "Content-Type" are two fields.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httputil {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Replaces the value under exactly `name`, or appends the field.
  void Set(std::string_view name, std::string_view value);
  // Appends a field even when the name is present (response headers may repeat).
  void Add(std::string_view name, std::string_view value);

  // First value whose name matches `name` without regard to letter case.
  std::optional<std::string> Get(std::string_view name) const;

  const std::vector<Field>& Fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

}  // namespace httputil
