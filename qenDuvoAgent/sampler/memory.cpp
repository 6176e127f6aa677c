/*
 * Fills a memory record from one of two sources, an osquery row or the host reader, and turns it
 * into a JSON object. The osquery path takes the first row and hands its byte texts to the
 * finalizing step, while the native path copies figures from the host's statistics. Both shift
 * bytes down to whole MiB and set the same unit code, and both return before touching the record
 * when their source reports an error.
 */
#include "qenDuvoAgent/sampler/memory.h"

#include <array>

#include "qenDuvoAgent/sampler/numbers.h"
#include "qenDuvoAgent/sampler/osquery.h"

namespace sampler {
namespace {

// The order is part of the contract: values come back by index and go positionally into
// osqueryMemorySample, so it must match that struct's fields.
constexpr std::array<std::string_view, 4> kMemoryColumns = {"TotalPhysicalMemory", "AvailablePhysicalMemory",
                                                      "TotalVirtual", "AvailableVirtual"};

void SetMiB(uint64_t& field, const std::string& text) {
  // The shift rounds down: "8589934592" gives 8192, and a count below 1048576 gives 0.
  if (auto [bytes, err] = ParseCount(text); !err) field = ToMiB(bytes);
}

}  // namespace

errorutil::Error memorySample::collectUsingOSQuery(const std::string& osqueryPath) {
  auto [row, err] = FirstOSQueryRow("memorySample.collectUsingOSQuery", osqueryPath, SampleType::Memory, kMemoryColumns);
  if (err) return err;
  finalizeSample({row[0], row[1], row[2], row[3]});
  return {};
}

void memorySample::finalizeSample(const osqueryMemorySample& row) {
  SetMiB(TotalMemory, row.TotalPhysicalMemory);
  SetMiB(AvailableMemory, row.AvailablePhysicalMemory);
  SetMiB(TotalVirtual, row.TotalVirtual);
  SetMiB(AvailableVirtual, row.AvailableVirtual);
  MemoryLoad = 0;
  TotalPageFile = 0;
  AvailablePageFile = 0;
  TotalMemoryUnit = kUnitMiB;
  AvailableMemUnit = kUnitMiB;
}

errorutil::Error memorySample::collectNatively() {
  auto [stats, err] = host_.memory();
  if (err) return errorutil::Errorf("memorySample.collectNatively", "memory statistics: {}", err);
  TotalMemory = ToMiB(stats.total);
  AvailableMemory = ToMiB(stats.available);
  TotalMemoryUnit = kUnitMiB;
  AvailableMemUnit = kUnitMiB;
  // Huge pages are page counts, not bytes, so they skip the MiB conversion.
  TotalPageFile = stats.hugePagesTotal;
  AvailablePageFile = stats.hugePagesFree;
  return {};
}

nlohmann::ordered_json memorySample::ToJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  PutNonZero(json, "memory_load", MemoryLoad);
  PutNonZero(json, "total_physical_memory", TotalMemory);
  PutNonZero(json, "total_physical_memory_unit", TotalMemoryUnit);
  PutNonZero(json, "available_physical_memory", AvailableMemory);
  PutNonZero(json, "available_physical_memory_unit", AvailableMemUnit);
  PutNonZero(json, "total_virtual", TotalVirtual);
  PutNonZero(json, "available_virtual", AvailableVirtual);
  PutNonZero(json, "total_page_file", TotalPageFile);
  PutNonZero(json, "available_page_file", AvailablePageFile);
  return json;
}

}  // namespace sampler
