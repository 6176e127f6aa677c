#pragma once
// Fixed host facts for the native probes (a fake Wi-Fi query among them), and the osquery
// stand-in's answers for the queries of the memory and system kinds.

#include <net/if.h>

#include <map>
#include <string>
#include <vector>

#include "qenDuvoAgent/sampler/hostinfo.h"
#include "qenDuvoAgent/sampler/osquery.h"

namespace sampler::testing {

// The osquery stand-in, answering from the fixtures beside it.
inline const std::string kOSQuery = QEN_SOURCE_DIR "/tests/standins/osquery/osqueryi";

// The Wi-Fi query of a fake kernel: its interfaces, the network each is associated with (by
// name; none when absent) and the stations every interface reports.
struct FakeWifi {
  errorutil::Error openErr, listErr, stationErr;
  std::vector<WifiInterface> interfaces;
  std::map<std::string, WifiNetwork> networks;
  std::vector<WifiStation> stations;

  WifiOpener Opener() {
    return [this]() -> errorutil::Result<std::unique_ptr<WifiClient>> {
      if (openErr) return {nullptr, openErr};
      return {std::make_unique<Client>(*this), {}};
    };
  }

 private:
  class Client final : public WifiClient {
   public:
    explicit Client(FakeWifi& fake) : fake_(fake) {}
    errorutil::Result<std::vector<WifiInterface>> Interfaces() override { return {fake_.interfaces, fake_.listErr}; }
    errorutil::Result<WifiNetwork> BSS(const WifiInterface& interface) override {
      const auto found = fake_.networks.find(interface.name);
      if (found == fake_.networks.end()) return {{}, errorutil::Error("network: not associated")};
      return {found->second, {}};
    }
    errorutil::Result<std::vector<WifiStation>> StationInfo(const WifiInterface&) override {
      return {fake_.stations, fake_.stationErr};
    }

   private:
    FakeWifi& fake_;
  };
};

// 2024-02-29T10:20:30Z: the lease expiry falls on 1 March.
inline constexpr std::chrono::sys_seconds kCollectionTime{std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} +
                                                          std::chrono::hours(10) + std::chrono::minutes(20) +
                                                          std::chrono::seconds(30)};

struct FixedHost {
  MemoryStats memory{8589934592, 4294967296 + 1048575, 64, 16};
  HostFacts facts{"build-host", "raspbian", "debian", "11", "6.1.21-v8+", "armv7l"};
  DiskUsage usage{34252364185, 999999999};  // 31.9 GiB, under 1 GiB
  errorutil::Error memoryErr, hostErr, usageErr;
  std::string serial = "SER-123";
  std::vector<datainterface::NetInterface> interfaces;
  errorutil::Error interfacesErr;
  FakeWifi wifi;

  HostInfoReader reader{
      [this] { return errorutil::Result<MemoryStats>{memory, memoryErr}; },
      [this] { return errorutil::Result<HostFacts>{facts, hostErr}; },
      [this](const std::string& path) {
        return path == "/" ? errorutil::Result<DiskUsage>{usage, usageErr}
                           : errorutil::Result<DiskUsage>{{}, errorutil::Error("unexpected path " + path)};
      },
      [this] { return serial; },
      [this] { return errorutil::Result<std::vector<datainterface::NetInterface>>{interfaces, interfacesErr}; },
      wifi.Opener(),
      [] { return std::chrono::system_clock::time_point(kCollectionTime); }};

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
