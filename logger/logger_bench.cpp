// The cost of a log call: a level the setting blocks must cost next to nothing (no
// formatting), an admitted entry one formatted line written to the file.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "logger/logger.h"

namespace {

// Logging at level 3 into a fresh folder, removed afterwards. Without one the benchmark is
// skipped: an empty folder would mean the system's log folder.
class BenchLog {
 public:
  explicit BenchLog(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "logger-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      state.SkipWithError("no temporary folder for the log");
      return;
    }
    folder_ = pattern;
    logger::Initialize("bench", 1, 1, 3, 30, folder_);
  }
  ~BenchLog() {
    logger::Close();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};

const std::string kName = "qenDuvoAgent";

void BM_BlockedLevel(benchmark::State& state) {
  BenchLog log(state);
  for (auto _ : state) logger::D("{} checked in after {} ms with {}", kName, 42, 3.5);
}
BENCHMARK(BM_BlockedLevel);

void BM_WrittenEntry(benchmark::State& state) {
  BenchLog log(state);
  for (auto _ : state) logger::I("{} checked in after {} ms with {}", kName, 42, 3.5);
}
BENCHMARK(BM_WrittenEntry);

}  // namespace
