// The cost of a log call: a level the setting blocks must cost next to nothing (no
// formatting), an admitted entry one formatted line written to the file.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "logger/logger.h"

namespace {

class LogFolder {
 public:
  LogFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "logger-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~LogFolder() {
    logger::Close();
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void BM_BlockedLevel(benchmark::State& state) {
  LogFolder folder;
  logger::Initialize("bench", 1, 1, 3, 30, folder.Path());
  const std::string name = "qenDuvoAgent";
  for (auto _ : state) logger::D("{} checked in after {} ms with {}", name, 42, 3.5);
}
BENCHMARK(BM_BlockedLevel);

void BM_WrittenEntry(benchmark::State& state) {
  LogFolder folder;
  logger::Initialize("bench", 1, 1, 3, 30, folder.Path());
  const std::string name = "qenDuvoAgent";
  for (auto _ : state) logger::I("{} checked in after {} ms with {}", name, 42, 3.5);
}
BENCHMARK(BM_WrittenEntry);

}  // namespace
