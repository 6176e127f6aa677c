#pragma once

#include <string>
#include <string_view>

namespace cryptoutil {

// The 32-byte SHA-256 digest.
std::string Sha256(std::string_view data);

}  // namespace cryptoutil
