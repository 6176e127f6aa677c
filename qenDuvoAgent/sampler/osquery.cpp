/*
 * Runs osquery with a fixed query per sample kind and turns its JSON output into rows of text.
 * Each row has one value per requested column, in the caller's order and not in that of the
 * output, so callers can read values by index. Run, output and decoding failures come back as
 * errors under a common prefix. A second entry point keeps just the first row and treats an empty
 * result as an error.
 */
#include "qenDuvoAgent/sampler/osquery.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commonUtils/processutil/process.h"
#include "logger/logger.h"

namespace sampler {
namespace {

constexpr std::string_view kPrefix = "util.collectUsingOSQuery";

// Lines of a query are joined by a line feed, two tabs and a blank.
constexpr std::string_view kMemoryQuery =
    "select memory_total as TotalPhysicalMemory, memory_free as AvailablePhysicalMemory, swap_total as TotalVirtual,"
    "\n\t\t swap_free as AvailableVirtual from memory_info;";
constexpr std::string_view kSystemQuery =
    "select s.hostname as DeviceName, s.hardware_serial as SerialNumber, s.cpu_type as HardwareIdentifier,"
    "\n\t\t s.hardware_model as OEMInfo, s.physical_memory as DeviceCapacity, k.version as OSVersionMajor,"
    "\n\t\t o.platform as PlatformType from system_info s join os_version o join kernel_info k;";
// The network query joins its lines with three tabs.
constexpr std::string_view kNetworkQuery =
    "select ia.interface as AdapterName, id.description as AdapterDescription, ia.address as Address,"
    "\n\t\t\t ia.mask as Mask, id.mac as Mac, id.dhcp_enabled as DHCPEnabled, id.dhcp_lease_obtained as LeaseObtained,"
    "\n\t\t\t id.dhcp_lease_expires as LeaseExpires, id.flags as Flags from interface_addresses ia,interface_details id "
    "where ia.interface==id.interface;";
constexpr std::string_view kSecurityQuery =
    "select de.encrypted as EncryptedStatus from disk_encryption de LEFT JOIN mounts m ON de.name == m.device_alias "
    "where path == '/';";

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  // The cast matters: tolower is undefined for negative char values.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The rows of the output; throws nlohmann::json::exception where the output is not an array
// of objects whose matched members are texts.
std::vector<std::vector<std::string>> DecodeRows(const std::string& out, std::span<const std::string_view> columns) {
  const auto json = nlohmann::json::parse(out);
  std::vector<std::vector<std::string>> rows;
  // A JSON null counts as no rows; any other value that is not an array throws.
  if (json.is_null()) return rows;
  for (const auto& object : json.get_ref<const nlohmann::json::array_t&>()) {
    // Sized before decoding, so a missing or null member leaves an empty text and the indexes stay
    // valid.
    std::vector<std::string>& row = rows.emplace_back(columns.size());
    if (object.is_null()) continue;
    for (const auto& [key, value] : object.get_ref<const nlohmann::json::object_t&>()) {
      const auto column = std::ranges::find_if(columns, [&](std::string_view c) { return SameIgnoringCase(c, key); });
      // Keys that were not asked for are ignored, whatever their type.
      if (column == columns.end() || value.is_null()) continue;
      // The column's position in the request decides the slot. A value that is not a text, such as
      // a bare number, throws here and fails the whole decoding.
      row[static_cast<size_t>(column - columns.begin())] = value.get<std::string>();
    }
  }
  return rows;
}

}  // namespace

// Kinds without a query give an empty text.
std::string_view QueryOf(SampleType kind) {
  switch (kind) {
    case SampleType::Memory: return kMemoryQuery;
    case SampleType::SystemV4: return kSystemQuery;
    case SampleType::NetworkAdapter: return kNetworkQuery;
    case SampleType::SecurityInformation: return kSecurityQuery;
    default: return {};
  }
}

errorutil::Result<std::vector<std::vector<std::string>>> collectUsingOSQuery(
    const std::string& osqueryPath, SampleType kind, std::span<const std::string_view> columns,
    std::string_view runFailureLead) {
  processutil::Process process;
  process.AppPath = osqueryPath;
  // The query is one argument of its own, so its line feeds and tabs need no quoting.
  process.Args = {"--json", std::string(QueryOf(kind))};
  auto [out, errOut, runErr, exitCode] = process.Run();
  if (runErr) {
    // The lead and the error are joined without a blank, so a caller's lead must bring its own
    // separator. The process's error output is logged but is not part of the returned error.
    logger::E("{}{} output: {}", runFailureLead, runErr, errOut);
    return {{}, errorutil::Wrap(kPrefix, runErr)};
  }
  // Checked before decoding, since empty text is not valid JSON and would otherwise surface as a
  // parse error.
  if (out.empty()) return {{}, errorutil::Errorf(kPrefix, "osquery failed to generate query output")};
  try {
    return {DecodeRows(out, columns), {}};
  } catch (const nlohmann::json::exception& e) {
    return {{}, errorutil::Errorf(kPrefix, "decoding the rows of sample type: {}: {}", static_cast<int>(kind), e.what())};
  }
}

errorutil::Result<std::vector<std::string>> FirstOSQueryRow(std::string_view prefix, const std::string& osqueryPath,
                                                            SampleType kind, std::span<const std::string_view> columns) {
  auto [rows, err] = collectUsingOSQuery(osqueryPath, kind, columns);
  if (err) return {{}, errorutil::Wrap(prefix, err)};
  if (rows.empty()) return {{}, errorutil::Errorf(prefix, "osquery returned empty sample")};
  // Further rows are dropped without notice.
  return {std::move(rows.front()), {}};
}

}  // namespace sampler
