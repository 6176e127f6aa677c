// A signed POST to the local management-server stand-in over a kept TLS connection: the cost
// of one request of the agent once its connection stands.
#include <benchmark/benchmark.h>

#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/httputil/testsettings.h"
#include "commonUtils/httputil/transport.h"
#include "tests/mgmtserver/server.h"

namespace httputil {
namespace {

void BM_SignedPostOnKeptConnection(benchmark::State& state) {
  mgmtserver::TestCA ca;
  char folder[] = "/tmp/httputil-bench-XXXXXX";
  const std::string pem = std::string(mkdtemp(folder)) + "/cacert.pem";
  {
    std::FILE* file = std::fopen(pem.c_str(), "w");
    std::fputs(ca.CertificatePEM().c_str(), file);
    std::fclose(file);
  }
  Transport::Shared().SetTrustRoots(LoadTrustRoots(pem));
  std::remove(pem.c_str());
  rmdir(folder);
  mgmtserver::Server server({.tls = true, .ca = &ca});
  server.Handle("POST", "/DeviceServices/CheckIn", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  TestSettings settings;
  RequestHandler handler;
  handler.RawURL = server.URL("/DeviceServices/CheckIn");
  handler.ContentType = "application/json";
  handler.Body = R"({"DeviceIdentifier":"dev-0a1b","DeviceType":12,"Status":"Online"})";
  handler.EnableHMAC = true;
  handler.Settings = &settings.source;
  if (handler.Post().err) state.SkipWithError("the stand-in did not answer");
  for (auto _ : state) {
    const Response response = handler.Post();
    if (response.err || response.statusCode != 200) state.SkipWithError("request failed");
  }
  state.counters["connections"] = static_cast<double>(server.ConnectionCount());
}
BENCHMARK(BM_SignedPostOnKeptConnection)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace httputil
