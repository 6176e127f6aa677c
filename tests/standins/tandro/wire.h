#pragma once
// Frames as the remote-support application and the stand-in's record write them.

#include <cstdint>
#include <string>

namespace tandrotest {

// "G", "R", 1, 1, the whole frame's length as a big-endian 32-bit number, then the payload.
inline std::string Frame(const std::string& payload) {
  const auto length = static_cast<uint32_t>(payload.size() + 8);
  return std::string{'G', 'R', 1, 1, static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)} +
         payload;
}

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) hex += {digits[c >> 4], digits[c & 15]};
  return hex;
}

inline std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace tandrotest
