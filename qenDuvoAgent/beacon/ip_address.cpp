#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "commonUtils/errorutil/system.h"
#include "logger/logger.h"
#include "qenDuvoAgent/beacon/beacon.h"

namespace beacon {
namespace {

// The four bytes of an IPv4 address or of an IPv4-mapped IPv6 address; null otherwise.
const unsigned char* IPv4Bytes(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&six)) return six.s6_addr + 12;
  }
  return nullptr;
}

}  // namespace

std::string GetIPAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    logger::E("core.GetIPAddress: {}", errorutil::StepError("listing the interface addresses", errno));
    return {};
  }
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr) continue;
    const unsigned char* bytes = IPv4Bytes(entry->ifa_addr);
    if (bytes == nullptr || bytes[0] == 127) continue;  // 127.0.0.0/8 is loopback
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, bytes, text, sizeof text) != nullptr) return text;
  }
  return {};
}

}  // namespace beacon
