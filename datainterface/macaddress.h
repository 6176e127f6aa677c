#pragma once
// The hardware address that identifies this device: the first network interface that is up
// and has a six-byte address.

#include <string>
#include <vector>

#include "datainterface/netinterfaces.h"

namespace datainterface {

// "aa:bb:cc:dd:ee:ff" of the first interface (in list order) that is up with a six-byte,
// non-zero address; "" when none qualifies. An all-zero address (loopback) counts as none.
std::string SelectMacAddress(const std::vector<NetInterface>& interfaces);

// SelectMacAddress over the system's interfaces; a listing failure or an empty list is
// logged and gives "".
std::string GetMacAddress();

}  // namespace datainterface
