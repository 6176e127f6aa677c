#pragma once
// Percent-escaping of one value, header-only so that the address builders of the store's
// accessors use it without linking the client.

#include <string>
#include <string_view>

namespace httputil {

// The value with every byte but letters, digits and "-._~" written as "%XX", so that it
// stays one value of a query or one path segment whatever it holds.
inline std::string QueryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0f];
    }
  }
  return escaped;
}

}  // namespace httputil
