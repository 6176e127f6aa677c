#pragma once
// Standard Base64 (RFC 4648 alphabet with + and /, padded with "=").

#include <string>
#include <string_view>

namespace httputil {

std::string Base64Encode(std::string_view bytes);

}  // namespace httputil
