#pragma once
// The SystemV4 kind: kernel version, architecture, platform and hardware names, the size of
// the root file system, the serial number and the host name.

#include <cstdint>
#include <string>
#include <string_view>

#include "qenDuvoAgent/sampler/hostinfo.h"
#include "qenDuvoAgent/sampler/record.h"

namespace sampler {

// One row of the system query.
struct osquerySysSample {
  std::string OSVersionMajor;  // the kernel version, e.g. "5.15.0-91-generic"
  std::string OEMInfo;
  std::string PlatformType;
  std::string HardwareID;      // column HardwareIdentifier
  std::string DeviceCapacity;  // physical memory in bytes, decimal text
  std::string SerialNumber;
  std::string DeviceName;
};

struct OSVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t build = 0;
  bool operator==(const OSVersion&) const = default;
};

// The first three numbers of a kernel version ("5.15.0-91-generic": 5, 15, 0); all 0 with
// fewer than three parts, 0 for a part that is not a number.
OSVersion parseOSVersionInfo(std::string_view version);

// The code of a processor architecture name ("amd64" 9, "arm" 5, "arm64" 12, "x86" 0); the
// code of "unknown" (65535) for any other name.
int32_t ArchitectureCode(std::string_view name);
// The name of the architecture this program was built for.
std::string_view BuildArchitecture();

class systemSample final : public sampler {
 public:
  explicit systemSample(const HostInfoReader& host) : host_(host) {}

  errorutil::Error collectNatively() override;
  errorutil::Error collectUsingOSQuery(const std::string& osqueryPath) override;
  nlohmann::ordered_json ToJSON() const override;

  // Fills the record from a system row and the usage of "/"; never fails.
  void finalizeSample(const osquerySysSample& row);

  std::string DeviceType;
  int32_t OSVersionMajor = 0;
  int32_t OSVersionMinor = 0;
  int32_t OSVersionBuild = 0;
  int32_t ProcArch = 0;
  int32_t ProcLevel = 0;
  int32_t ProcRevision = 0;
  int32_t InstructionSet = 0;
  std::string OEMInfo;
  std::string PlatformType;
  std::string HardwareID;
  std::string CellTechnology;
  bool Compromised = false;
  double DeviceCapacity = 0;
  double AvailableCapacity = 0;
  std::string SerialNumber;
  std::string DeviceName;
  std::string ModemFirmware;

 private:
  void SetVersion(std::string_view kernelVersion);
  const HostInfoReader& host_;
};

}  // namespace sampler
