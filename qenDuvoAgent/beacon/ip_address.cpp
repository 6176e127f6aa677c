/*
 * Returns the first IPv4 address outside loopback, in the order the interfaces are listed. A
 * listing error is logged and, like finding no address, gives an empty string.
 */
#include "datainterface/netinterfaces.h"
#include "logger/logger.h"
#include "qenDuvoAgent/beacon/beacon.h"

namespace beacon {

std::string GetIPAddress() {
  auto [interfaces, err] = datainterface::ListNetInterfaces();
  if (err) {
    logger::E("core.GetIPAddress: {}", err);
    return {};
  }
  for (const auto& interface : interfaces) {
    for (const auto& address : interface.addresses) {
      if (address.mask.empty()) continue;
      const auto four = datainterface::IPv4Part(address.bytes);
      // The test for a value comes first, as the second operand dereferences it.
      if (!four || (*four)[0] == 127) continue;  // 127.0.0.0/8 is loopback
      return datainterface::AddressText(*four);
    }
  }
  return {};
}

}  // namespace beacon
