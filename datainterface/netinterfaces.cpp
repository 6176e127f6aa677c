/*
 * Lists the network interfaces with their addresses and converts between address bytes and text.
 * ListNetInterfaces walks the system's list twice: the first pass creates the interfaces from
 * their link entries, the second attaches IP addresses through Owner, which can only find
 * interfaces that already exist. The length of a byte sequence stands for its family throughout, 4
 * for IPv4 and 16 for IPv6, and an empty one means no usable address.
 */
#include "datainterface/netinterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "commonUtils/errorutil/system.h"

namespace datainterface {
namespace {

std::vector<uint8_t> IPBytes(const sockaddr* address) {
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    const auto* four = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    return {four, four + 4};
  }
  if (address->sa_family == AF_INET6) {
    const uint8_t* six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
    return {six, six + 16};
  }
  return {};
}

// The interface an address entry belongs to: its name, or for an IPv4 label ("eth0:1") the
// name before the colon.
NetInterface* Owner(std::vector<NetInterface>& interfaces, std::string_view name) {
  // The full name is tried first, so an exact match wins over the part before a colon. Without a
  // colon find gives npos and both candidates are the same.
  for (const std::string_view candidate : {name, name.substr(0, name.find(':'))}) {
    const auto found = std::ranges::find(interfaces, candidate, &NetInterface::name);
    if (found != interfaces.end()) return &*found;
  }
  return nullptr;
}

}  // namespace

bool NetInterface::Up() const { return (flags & IFF_UP) != 0; }

errorutil::Result<std::vector<NetInterface>> ListNetInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {{}, errorutil::StepError("listing interfaces", errno)};
  // Frees the list on every way out, including an exception while the vectors grow.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
  std::vector<NetInterface> interfaces;
  // Each interface has exactly one link entry: AF_PACKET with the index and the hardware
  // address, or no address at all for an interface without one (a tun device).
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) {
      const auto index = static_cast<int>(if_nametoindex(entry->ifa_name));
      // if_nametoindex gives 0 when it finds no such interface, for instance one removed since the
      // list was taken; it is left out.
      if (index != 0) interfaces.push_back({index, entry->ifa_name, entry->ifa_flags, {}, {}});
    } else if (entry->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      // The stated length can exceed the 8 bytes of sll_addr, so it is capped to stay within the
      // array: a 20-byte address is cut to 8 and is still not mistaken for a six-byte one.
      const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
      interfaces.push_back({link->sll_ifindex, entry->ifa_name, entry->ifa_flags,
                            std::vector<uint8_t>(link->sll_addr, link->sll_addr + length), {}});
    }
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    std::vector<uint8_t> bytes = IPBytes(entry->ifa_addr);
    if (bytes.empty()) continue;
    // Points into the vector, which is sound because this pass adds no interfaces.
    NetInterface* interface = Owner(interfaces, entry->ifa_name);
    if (interface == nullptr) continue;
    std::vector<uint8_t> mask = IPBytes(entry->ifa_netmask);
    // Keeps the rule that a mask is either as long as its address or empty.
    if (mask.size() != bytes.size()) mask.clear();
    interface->addresses.push_back({std::move(bytes), std::move(mask)});
  }
  // Callers that take the first match, such as SelectMacAddress, depend on this order.
  std::ranges::stable_sort(interfaces, {}, &NetInterface::index);
  return {std::move(interfaces), {}};
}

std::string AddressText(std::span<const uint8_t> bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = bytes.size() == 4 ? AF_INET : bytes.size() == 16 ? AF_INET6 : AF_UNSPEC;
  if (family == AF_UNSPEC || inet_ntop(family, bytes.data(), text, sizeof text) == nullptr) return "";
  return text;
}

std::optional<std::array<uint8_t, 4>> IPv4Part(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (bytes.size() == 16 && std::ranges::equal(bytes.first(12), kMappedPrefix)) bytes = bytes.last(4);
  if (bytes.size() != 4) return std::nullopt;
  return std::array<uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::vector<uint8_t> ParseAddress(const std::string& text) {
  uint8_t bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return {bytes, bytes + 4};
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return {bytes, bytes + 16};
  return {};
}

std::string HardwareAddressText(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    // The separator goes before each byte but the first, so {0x02, 0x0c} gives "02:0c" and no
    // bytes give "".
    if (!text.empty()) text += ':';
    text += fmt::format("{:02x}", byte);
  }
  return text;
}

}  // namespace datainterface
