#pragma once
// Fixed host facts for the native probes, and the osquery stand-in's answers for the queries
// of the memory and system kinds.

#include <string>

#include "qenDuvoAgent/sampler/hostinfo.h"
#include "qenDuvoAgent/sampler/osquery.h"

namespace sampler::testing {

struct FixedHost {
  MemoryStats memory{8589934592, 4294967296 + 1048575, 64, 16};
  HostFacts facts{"build-host", "raspbian", "debian", "11", "6.1.21-v8+", "armv7l"};
  DiskUsage usage{34252364185, 999999999};  // 31.9 GiB, under 1 GiB
  errorutil::Error memoryErr, hostErr, usageErr;
  std::string serial = "SER-123";

  HostInfoReader reader{
      [this] { return errorutil::Result<MemoryStats>{memory, memoryErr}; },
      [this] { return errorutil::Result<HostFacts>{facts, hostErr}; },
      [this](const std::string& path) {
        return path == "/" ? errorutil::Result<DiskUsage>{usage, usageErr}
                           : errorutil::Result<DiskUsage>{{}, errorutil::Error("unexpected path " + path)};
      },
      [this] { return serial; }};

  FixedHost() = default;
  FixedHost(const FixedHost&) = delete;
  FixedHost& operator=(const FixedHost&) = delete;
};

inline std::string Query(SampleType kind) { return std::string(QueryOf(kind)); }

inline constexpr char kMemoryRow[] =
    R"([{"TotalPhysicalMemory":"8589934592","AvailablePhysicalMemory":"3221225472","TotalVirtual":"2147483648",)"
    R"("AvailableVirtual":"1073741824"}])";
inline constexpr char kSystemRow[] =
    R"([{"DeviceName":"osq-host","SerialNumber":"HW-SERIAL","HardwareIdentifier":"x86_64",)"
    R"("OEMInfo":"ThinkCentre M70q","DeviceCapacity":"4000000000","OSVersionMajor":"5.15.0-91-generic",)"
    R"("PlatformType":"ubuntu"}])";

}  // namespace sampler::testing
