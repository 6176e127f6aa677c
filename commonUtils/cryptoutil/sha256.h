#pragma once

#include <string>
#include <string_view>

namespace cryptoutil {

// The 32-byte SHA-256 digest.
std::string Sha256(std::string_view data);

// The SHA-1 digest as 40 upper-case hexadecimal digits (certificate thumbprints, session ids).
std::string UpperHexSha1(std::string_view data);

}  // namespace cryptoutil
