// A scheduled sensor sync of 200 trivial sensors against the server stand-in over HTTPS: every
// definition fetched and stored, every script run through sudo, one report. Reports the
// process's peak thread count during the sync and its resident memory. Needs root inside
// tests/sandbox (scripts/bench runs it there).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "databaseutil/handle.h"
#include "qenDuvoAgent/sensor/sensor.h"
#include "tests/mgmtserver/sensors.h"
#include "tests/mgmtserver/server.h"
#include "tests/support/threads.h"

namespace {

constexpr char kHome[] = "/opt/obrinth/qen-duvo";
constexpr char kKey[] = "device-signing-key";
constexpr char kDevice[] = "DEV-BENCH";
constexpr int kSensors = 200;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double StatusMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024;
  }
  return 0;
}

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

// The enrolled device and the server with its 200 sensors, made once.
struct Device {
  Device() : server({.tls = true, .ca = &ca}) {
    Write(std::string(kHome) + "/.aes_keys/aes_key.bin", std::string(64, 'a'));
    Write(std::string(kHome) + "/data/cacert.pem", ca.CertificatePEM());
    const std::pair<databaseutil::DBTable, databaseutil::KeyValue> values[] = {
        {databaseutil::DBTable::AgentSettings, {"AuthenticationToken", kKey}},
        {databaseutil::DBTable::AgentSettings, {"Beacon.Server", "127.0.0.1:" + std::to_string(server.Port())}},
        {databaseutil::DBTable::AgentSettings, {"Beacon.UseSSL", "1"}},
        {databaseutil::DBTable::GenericData, {"DeviceID", kDevice}},
    };
    for (const auto& [table, value] : values) {
      auto [handle, err] = databaseutil::NewDBHandle(table);
      if (err || handle->Initialize() || handle->Delete(value.key) || handle->Insert(value)) failed = true;
    }
    sensors.Serve(server, kKey);
    std::vector<nlohmann::json> definitions;
    for (int i = 0; i < kSensors; ++i) {
      const std::string id = std::to_string(i);
      definitions.push_back(mgmtserver::SensorDefinition("u-" + id, "v-" + id, "bench-" + id, "Integer", "echo 1"));
    }
    sensors.Assign(kDevice, definitions);
  }

  // Nothing held: the next sync fetches every definition again.
  bool Forget() {
    auto [handle, err] = databaseutil::NewDBHandle(databaseutil::DBTable::Sensor);
    std::error_code ignored;
    std::filesystem::remove_all(std::string(kHome) + "/data/Sensor", ignored);
    return !err && !handle->Initialize() && !handle->Remove();
  }

  mgmtserver::TestCA ca;
  mgmtserver::Server server;
  mgmtserver::SensorService sensors;
  bool failed = false;
};

void BM_SyncOf200TrivialSensors(benchmark::State& state) {
  if (geteuid() != 0 || std::getenv("QEN_SANDBOX") == nullptr) {
    state.SkipWithError("needs root inside tests/sandbox");
    return;
  }
  static Device device;
  if (device.failed) {
    state.SkipWithError("the device could not be set up");
    return;
  }
  const double rssBefore = StatusMiB("VmRSS");
  int peakThreads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!device.Forget()) state.SkipWithError("the sensors could not be forgotten");
    state.ResumeTiming();
    const qentest::PeakThreads threads;
    auto [transactionID, err] = sensor::SyncSensor(sensor::ReportType::ReportScheduled);
    if (err || transactionID.empty()) state.SkipWithError(err ? err.Text().c_str() : "no report was sent");
    peakThreads = std::max(peakThreads, threads.Peak());
  }
  state.counters["threads_before"] = qentest::ThreadCount();
  state.counters["threads_peak"] = peakThreads;
  state.counters["rss_before_MiB"] = rssBefore;
  state.counters["rss_peak_MiB"] = StatusMiB("VmHWM");
}
BENCHMARK(BM_SyncOf200TrivialSensors)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
