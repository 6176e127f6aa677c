/*
 * Fills the system record by one of two routes and writes it as JSON. The osquery route reads one
 * row of text, which finalizeSample converts and completes with the usage of "/"; the native route
 * takes the same kinds of facts from host_. Both share SetVersion and the architecture table, so
 * these values do not depend on the route. They differ on failure: the native route gives up when
 * "/" cannot be read, while finalizeSample keeps what the row supplied. ToJSON only reads the
 * fields, so one of the routes has to run first.
 */
#include "qenDuvoAgent/sampler/system.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "logger/logger.h"
#include "qenDuvoAgent/sampler/numbers.h"
#include "qenDuvoAgent/sampler/osquery.h"

namespace sampler {
namespace {

// The order matters: collectUsingOSQuery passes row[0] to row[6] by position into
// osquerySysSample, whose members stand in this same order. Moving a name here without moving the
// member puts values into the wrong fields.
constexpr std::array<std::string_view, 7> kSystemColumns = {"OSVersionMajor", "OEMInfo",      "PlatformType", "HardwareIdentifier",
                                                      "DeviceCapacity", "SerialNumber", "DeviceName"};

constexpr double kGiB = 1073741824.0;
constexpr char kDeviceType[] = "Linux";

struct Architecture {
  std::string_view name;
  int32_t code;
};
constexpr Architecture kArchitectures[] = {{"amd64", 9}, {"arm", 5}, {"arm64", 12}, {"x86", 0}, {"unknown", 65535}};

// Accepts a part only when all of it is a number that fits: "15" gives 15, while "21rc", an empty
// part and an overflowing one give 0. Comparing end with the end of the text is what rejects
// trailing characters.
int32_t VersionPart(std::string_view text) {
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() ? value : 0;
}

}  // namespace

OSVersion parseOSVersionInfo(std::string_view version) {
  // The suffix has to go before the split. In "6.1.21-v8+" the third part would otherwise be
  // "21-v8+", which VersionPart turns into 0 instead of 21. Without a '-' the whole text is kept.
  version = version.substr(0, version.find('-'));
  std::array<std::string_view, 3> parts;
  size_t count = 0;
  // count ends as the number of dots, one less than the number of parts. "5.15.0" ends with 2 and
  // passes the check below; "6.1" ends with 1 and gives all zeros. Parts after the third are
  // counted but not stored.
  for (size_t start = 0;; ++count) {
    const size_t dot = version.find('.', start);
    // For the last part dot is npos, and substr cuts the oversized length at the end of the text.
    if (count < parts.size()) parts[count] = version.substr(start, dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count + 1 < parts.size()) return {};
  return {VersionPart(parts[0]), VersionPart(parts[1]), VersionPart(parts[2])};
}

int32_t ArchitectureCode(std::string_view name) {
  for (const auto& arch : kArchitectures) {
    if (arch.name == name) return arch.code;
  }
  // The table must keep its "unknown" entry: without it this call would recurse without end.
  return ArchitectureCode("unknown");
}

// The choice is made by the preprocessor, so it describes the build and not the running machine.
// Each name returned here needs an entry in kArchitectures, or ArchitectureCode falls back to
// 65535.
std::string_view BuildArchitecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__arm__)
  return "arm";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

// Replaces all three numbers together, so a version that cannot be split sets them to 0 and does
// not leave older values behind.
void systemSample::SetVersion(std::string_view kernelVersion) {
  const OSVersion version = parseOSVersionInfo(kernelVersion);
  OSVersionMajor = version.major;
  OSVersionMinor = version.minor;
  OSVersionBuild = version.build;
}

errorutil::Error systemSample::collectUsingOSQuery(const std::string& osqueryPath) {
  auto [row, err] = FirstOSQueryRow("systemSample.collectUsingOSQuery", osqueryPath, SampleType::SystemV4, kSystemColumns);
  if (err) return err;
  finalizeSample({row[0], row[1], row[2], row[3], row[4], row[5], row[6]});
  return {};
}

void systemSample::finalizeSample(const osquerySysSample& row) {
  // A capacity that cannot be parsed is logged and does not stop the rest of the record from being
  // filled.
  auto [memory, parseErr] = ParseCount(row.DeviceCapacity);
  if (parseErr) logger::E("finalizeSample: {}", parseErr);
  DeviceType = kDeviceType;
  ProcArch = ArchitectureCode(BuildArchitecture());
  InstructionSet = 0;
  ProcLevel = 0;
  ProcRevision = 0;
  CellTechnology = "0";
  Compromised = false;
  ModemFirmware = "0";
  // Bytes become GiB with the fraction kept: 1610612736 gives 1.5. This is a provisional value,
  // replaced below by the size of "/" when that can be read.
  if (memory > 0) DeviceCapacity = static_cast<double>(memory) / kGiB;
  DeviceName = row.DeviceName;
  SerialNumber = row.SerialNumber;
  HardwareID = row.HardwareID;
  OEMInfo = row.OEMInfo;
  PlatformType = row.PlatformType;
  SetVersion(row.OSVersionMajor);
  // Without the usage of "/" the capacity stays the physical memory.
  auto [usage, usageErr] = host_.usage("/");
  // AvailableCapacity keeps its earlier value here, which is 0 in a new record.
  if (usageErr) return;
  DeviceCapacity = static_cast<double>(ToWholeGiB(usage.total));
  AvailableCapacity = static_cast<double>(ToWholeGiB(usage.available));
}

errorutil::Error systemSample::collectNatively() {
  constexpr std::string_view kPrefix = "systemSample.collectNatively";
  // Both reads that can fail come before the first assignment, so an error leaves the record as it
  // was.
  auto [facts, hostErr] = host_.host();
  if (hostErr) return errorutil::Errorf(kPrefix, "host information: {}", hostErr);
  auto [usage, usageErr] = host_.usage("/");
  if (usageErr) return errorutil::Errorf(kPrefix, "disk usage of /: {}", usageErr);
  SetVersion(facts.kernelVersion);
  DeviceType = kDeviceType;
  ProcArch = ArchitectureCode(BuildArchitecture());
  HardwareID = facts.machine;
  // Platform "raspbian", version "11" and family "debian" give "raspbian - 11 (Family: debian)".
  OEMInfo = fmt::format("{} - {} (Family: {})", facts.platform, facts.platformVersion, facts.family);
  DeviceCapacity = static_cast<double>(ToWholeGiB(usage.total));
  AvailableCapacity = static_cast<double>(ToWholeGiB(usage.available));
  PlatformType = facts.platform;
  SerialNumber = host_.serialNumber();
  DeviceName = facts.hostName;
  Compromised = false;
  return {};
}

nlohmann::ordered_json systemSample::ToJSON() const {
  // The ordered type keeps keys in the order they are added, so moving a line below changes the
  // output text. The device type is written even when empty.
  nlohmann::ordered_json json = {{"device_type", DeviceType}};
  PutNonZero(json, "os_version_major", OSVersionMajor);
  PutNonZero(json, "os_version_minor", OSVersionMinor);
  PutNonZero(json, "os_version_build", OSVersionBuild);
  PutNonZero(json, "processor_architecture", ProcArch);
  PutNonZero(json, "processor_level", ProcLevel);
  PutNonZero(json, "processor_revision", ProcRevision);
  PutNonZero(json, "instruction_set", InstructionSet);
  PutNonZero(json, "oem_info", OEMInfo);
  PutNonZero(json, "platform_type", PlatformType);
  PutNonZero(json, "hardware_identifier", HardwareID);
  PutNonZero(json, "cellular_technology", CellTechnology);
  PutNonZero(json, "device_compromised", Compromised);
  // A capacity of exactly 0 leaves its key out of the output.
  if (DeviceCapacity != 0) json["device_capacity"] = ShortestNumber(DeviceCapacity);
  if (AvailableCapacity != 0) json["available_device_capacity"] = ShortestNumber(AvailableCapacity);
  PutNonZero(json, "serial_number", SerialNumber);
  PutNonZero(json, "device_name", DeviceName);
  PutNonZero(json, "modem_firmware_version", ModemFirmware);
  return json;
}

}  // namespace sampler
