#pragma once
// The Wi-Fi query: the kernel's Wi-Fi interfaces, the network each is associated with and
// its stations, read over nl80211. Records take an opener, so tests can put a fake in place
// of the kernel.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace sampler {

struct WifiInterface {
  int index = 0;
  std::string name;
  std::vector<uint8_t> hardwareAddress;
};

struct WifiNetwork {
  std::string ssid;
};

struct WifiStation {
  int32_t signal = 0;  // dBm
};

// One open client; closed when destroyed.
class WifiClient {
 public:
  virtual ~WifiClient() = default;
  virtual errorutil::Result<std::vector<WifiInterface>> Interfaces() = 0;
  // The network the interface is associated with; an error when it is associated with none.
  virtual errorutil::Result<WifiNetwork> BSS(const WifiInterface& interface) = 0;
  virtual errorutil::Result<std::vector<WifiStation>> StationInfo(const WifiInterface& interface) = 0;
};

using WifiOpener = std::function<errorutil::Result<std::unique_ptr<WifiClient>>()>;

// A client of the kernel's nl80211 family; an error where the kernel has none (no Wi-Fi
// driver loaded). Every request is answered or given up within a few seconds.
errorutil::Result<std::unique_ptr<WifiClient>> OpenNL80211();

}  // namespace sampler
