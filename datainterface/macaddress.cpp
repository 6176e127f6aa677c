#include "datainterface/macaddress.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "logger/logger.h"

namespace datainterface {
namespace {

constexpr size_t kMacLength = 6;

bool IsZero(const std::vector<uint8_t>& bytes) {
  return std::ranges::all_of(bytes, [](uint8_t b) { return b == 0; });
}

}  // namespace

errorutil::Result<std::vector<NetInterface>> ListNetInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return {{}, errorutil::StepError("listing interfaces", errno)};
  }
  std::vector<NetInterface> interfaces;
  // Each interface has exactly one link-layer (AF_PACKET) entry; it carries the index, the
  // flags and the hardware address.
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
    interfaces.push_back({link->sll_ifindex, (entry->ifa_flags & IFF_UP) != 0,
                          std::vector<uint8_t>(link->sll_addr, link->sll_addr + length)});
  }
  freeifaddrs(list);
  std::ranges::stable_sort(interfaces, {}, &NetInterface::index);
  return {std::move(interfaces), {}};
}

std::string SelectMacAddress(const std::vector<NetInterface>& interfaces) {
  for (const NetInterface& candidate : interfaces) {
    const auto& address = candidate.hardwareAddress;
    if (!candidate.up || address.size() != kMacLength || IsZero(address)) continue;
    std::string text;
    for (uint8_t byte : address) {
      if (!text.empty()) text += ':';
      text += fmt::format("{:02x}", byte);
    }
    return text;
  }
  return "";
}

std::string GetMacAddress() {
  auto [interfaces, err] = ListNetInterfaces();
  if (err) {
    logger::E("datainterface.GetMacAddress: {}", err);
    return "";
  }
  if (interfaces.empty()) {
    logger::E("datainterface.GetMacAddress: listing interfaces: got empty interface list");
    return "";
  }
  return SelectMacAddress(interfaces);
}

}  // namespace datainterface
