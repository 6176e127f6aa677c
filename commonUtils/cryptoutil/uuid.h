#pragma once
// Random (version 4) UUIDs from the system's random source.

#include <string>

namespace cryptoutil {

// 36 characters, lower-case hexadecimal with hyphens.
std::string NewUUID();

}  // namespace cryptoutil
