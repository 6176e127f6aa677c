#include "commonUtils/jsonutil/jsonutil.h"

#include <algorithm>

namespace jsonutil {

bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

std::string ErrorMessage(const nlohmann::json::exception& e) {
  if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
    return "invalid JSON at byte " + std::to_string(parse->byte);
  }
  const std::string_view what = e.what();
  const size_t tag = what.find("] ");
  return std::string(tag == std::string_view::npos ? what : what.substr(tag + 2));
}

}  // namespace jsonutil
