#pragma once
// The Memory kind: physical memory and swap in MiB, huge pages as counts.

#include <cstdint>
#include <string>

#include "qenDuvoAgent/sampler/hostinfo.h"
#include "qenDuvoAgent/sampler/record.h"

namespace sampler {

// One row of the memory query: byte counts as decimal text.
struct osqueryMemorySample {
  std::string TotalPhysicalMemory;
  std::string AvailablePhysicalMemory;
  std::string TotalVirtual;
  std::string AvailableVirtual;
};

class memorySample final : public sampler {
 public:
  explicit memorySample(const HostInfoReader& host) : host_(host) {}

  errorutil::Error collectNatively() override;
  errorutil::Error collectUsingOSQuery(const std::string& osqueryPath) override;
  nlohmann::ordered_json ToJSON() const override;

  // Fills the record from a memory row; a text that is not a number leaves its field alone.
  void finalizeSample(const osqueryMemorySample& row);

  uint64_t MemoryLoad = 0;
  uint64_t TotalMemory = 0;
  uint64_t TotalMemoryUnit = 0;
  uint64_t AvailableMemory = 0;
  uint64_t AvailableMemUnit = 0;
  uint64_t TotalVirtual = 0;
  uint64_t AvailableVirtual = 0;
  uint64_t TotalPageFile = 0;
  uint64_t AvailablePageFile = 0;

 private:
  const HostInfoReader& host_;
};

}  // namespace sampler
