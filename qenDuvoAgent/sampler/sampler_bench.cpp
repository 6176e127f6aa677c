// The program's own cost of one native collection of the memory and system kinds and the
// encoding of their document (target: under 5 ms of CPU time). The serial number comes from
// the store in the agent; here it is fixed, since a benchmark opens no system store.

#include <benchmark/benchmark.h>

#include "qenDuvoAgent/sampler/collect.h"

namespace sampler {
namespace {

void BM_NativeMemoryAndSystemDocument(benchmark::State& state) {
  HostInfoReader host = SystemHostInfo();
  host.serialNumber = [] { return std::string("BENCH-SERIAL"); };
  for (auto _ : state) {
    sampleCollection document;
    (void)collectSamples("", {SampleType::Memory, SampleType::SystemV4}, document, host);
    auto [json, err] = document.Serialize();
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_NativeMemoryAndSystemDocument)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sampler
