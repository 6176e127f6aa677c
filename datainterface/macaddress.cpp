/*
 * Reduces the list of interfaces to one address text. GetMacAddress obtains the list and logs
 * failures, while SelectMacAddress makes the choice from its argument alone and so works on
 * made-up lists too.
 */
#include "datainterface/macaddress.h"

#include <algorithm>

#include "logger/logger.h"

namespace datainterface {
namespace {

constexpr size_t kMacLength = 6;

bool IsZero(const std::vector<uint8_t>& bytes) {
  return std::ranges::all_of(bytes, [](uint8_t b) { return b == 0; });
}

}  // namespace

std::string SelectMacAddress(const std::vector<NetInterface>& interfaces) {
  for (const NetInterface& candidate : interfaces) {
    const auto& address = candidate.hardwareAddress;
    if (!candidate.Up() || address.size() != kMacLength || IsZero(address)) continue;
    return HardwareAddressText(address);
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
  // When interfaces exist but none qualifies, the result is "" without a log entry, unlike the two
  // cases above.
  return SelectMacAddress(interfaces);
}

}  // namespace datainterface
