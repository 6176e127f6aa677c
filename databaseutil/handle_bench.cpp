// One settings read as the accessors do it: a new handle, Initialize, Read. The shared pool
// keeps connections open and each connection its prepared statements, so a read costs an
// existence test of the file and one step of a kept statement.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "databaseutil/db_handler.h"

namespace {

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "databaseutil-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string File() const { return path_ + "/AgentData.db"; }

 private:
  std::string path_;
};

void BM_SettingsReadThroughNewHandle(benchmark::State& state) {
  BenchFolder folder;
  databaseutil::Store store(folder.File());
  {
    auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::AgentSettings, store);
    if (err || handle->Initialize() || handle->Insert(databaseutil::KeyValue{"Beacon.Server", "host.example"})) {
      state.SkipWithError("store setup failed");
      return;
    }
  }
  for (auto _ : state) {
    auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::AgentSettings, store);
    if (auto initErr = handle->Initialize()) state.SkipWithError(initErr.Text().c_str());
    auto value = databaseutil::ReadAs<std::string>(*handle, "Beacon.Server");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_SettingsReadThroughNewHandle)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
