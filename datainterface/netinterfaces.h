#pragma once
// The system's network interfaces, each with its flags, hardware address and IP addresses:
// one listing for every part that walks the interfaces.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace datainterface {

struct InterfaceAddress {
  std::vector<uint8_t> bytes;  // 4 (IPv4) or 16 (IPv6)
  std::vector<uint8_t> mask;   // as long as the address; empty when the system gave none
};

struct NetInterface {
  int index = 0;
  std::string name;
  uint32_t flags = 0;                     // the kernel's IFF_* bits
  std::vector<uint8_t> hardwareAddress;   // empty when the interface has none
  std::vector<InterfaceAddress> addresses;  // in the system's order

  bool Up() const;
};

// The system's interfaces in index order.
errorutil::Result<std::vector<NetInterface>> ListNetInterfaces();

// The usual text of a 4- or 16-byte address or mask ("10.0.0.1", "ffff:ffff::"); "" for any
// other length.
std::string AddressText(std::span<const uint8_t> bytes);

// The four bytes of an IPv4 address or of an IPv4-mapped IPv6 address.
std::optional<std::array<uint8_t, 4>> IPv4Part(std::span<const uint8_t> bytes);

// The bytes of an address text (4 for IPv4, 16 for IPv6); empty when it is not an address.
std::vector<uint8_t> ParseAddress(const std::string& text);

// Lower-case hex byte pairs joined by ":" ("02:ab:00:0c:fe:01").
std::string HardwareAddressText(std::span<const uint8_t> bytes);

}  // namespace datainterface
