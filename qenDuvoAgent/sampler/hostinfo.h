#pragma once
// The host-information reader of the native probes: memory statistics, host and operating
// system facts, file-system usage, the device's serial number, the network interfaces, the
// Wi-Fi query and the clock. Records take a reader so that tests can put fixed facts in place
// of the system's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "datainterface/netinterfaces.h"
#include "qenDuvoAgent/sampler/wifi_query.h"

namespace sampler {

struct MemoryStats {
  uint64_t total = 0;      // bytes
  uint64_t available = 0;  // bytes
  uint64_t hugePagesTotal = 0;
  uint64_t hugePagesFree = 0;
};

struct HostFacts {
  std::string hostName;
  std::string platform;  // e.g. "ubuntu"
  std::string family;    // e.g. "debian"
  std::string platformVersion;
  std::string kernelVersion;
  std::string machine;  // the kernel's machine architecture name, e.g. "x86_64"
};

struct DiskUsage {
  uint64_t total = 0;      // bytes
  uint64_t available = 0;  // bytes available to unprivileged users
};

struct HostInfoReader {
  std::function<errorutil::Result<MemoryStats>()> memory;
  std::function<errorutil::Result<HostFacts>()> host;
  std::function<errorutil::Result<DiskUsage>(const std::string& path)> usage;
  std::function<std::string()> serialNumber;
  std::function<errorutil::Result<std::vector<datainterface::NetInterface>>()> interfaces;
  WifiOpener wifi;
  std::function<std::chrono::system_clock::time_point()> now;
};

// The reader of this host: /proc/meminfo, uname and os-release, statvfs, the stored or
// detected serial number, the system's interface listing, nl80211 and the system clock.
const HostInfoReader& SystemHostInfo();

// The memory figures of a /proc/meminfo text; an error when MemTotal is missing. Without a
// MemAvailable line (old kernels) available memory is MemFree, Buffers and Cached together.
errorutil::Result<MemoryStats> ParseMemInfo(std::string_view text);

}  // namespace sampler
