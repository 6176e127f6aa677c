// mgmtserver-standin: the management-server stand-in as a program of its own, for the demo
// and for a developer by hand. It serves the device services on 127.0.0.1 over HTTPS with a
// throw-away CA, queues the scripted commands, assigns the scripted sensors and resource
// actions, serves the given installers, and tells every request on standard output, one line
// each, until it is interrupted. SIGUSR1 pushes "SYNC" to the device's held poll; SIGUSR2 reads
// the resource actions again.

#include <CLI/CLI.hpp>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mgmtserver/deviceservices.h"

namespace {

// Writes `text` to `path` by a rename, so a reader never sees half of it.
bool WriteWhole(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  std::error_code err;
  std::filesystem::rename(partial, path, err);
  return !err;
}

bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return in.good() || in.eof();
}

// Queues the commands of the script in `path`; false, with a line on standard error, when it
// cannot be read or is not a command script.
bool QueueFrom(const std::string& path, mgmtserver::CommandQueue& queue) {
  std::string script;
  if (!ReadWhole(path, script)) {
    std::cerr << "mgmtserver-standin: cannot read " << path << "\n";
    return false;
  }
  if (const std::string problem = mgmtserver::AddCommands(queue, script); !problem.empty()) {
    std::cerr << "mgmtserver-standin: " << path << ": " << problem << "\n";
    return false;
  }
  return true;
}

// Scripts the resource actions and records of the file at `path` for every device; false, with
// a line on standard error, when it cannot be read or is not a resource script.
bool ScriptResourcesFrom(const std::string& path, mgmtserver::ResourceGateway& resources) {
  std::string text;
  mgmtserver::ResourceScript script;
  const std::string problem = ReadWhole(path, text) ? mgmtserver::ReadResourceScript(text, script) : "cannot be read";
  if (!problem.empty()) {
    std::cerr << "mgmtserver-standin: " << path << ": " << problem << "\n";
    return false;
  }
  resources.Script("*", script);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Management-server stand-in: the device services (check-in, samples, device events, command "
               "queue, sensors, push channel, resource actions) on 127.0.0.1 over HTTPS. Tells every request on "
               "standard output; runs until interrupted. SIGUSR1 queues the --push-queue commands and pushes "
               "\"SYNC\" to the device; SIGUSR2 reads the --resources file again."};
  int port = 0;
  std::string state;
  std::string key;
  std::string queueFile;
  std::string pushQueueFile;
  app.add_option("--port", port, "Port on 127.0.0.1; 0 lets the system choose")->check(CLI::Range(0, 65535));
  app.add_option("--state", state,
                 "Folder that receives \"cacert.pem\" (the CA the device must trust) and, once listening, \"port\"")
      ->required();
  app.add_option("--device-key", key, "Key the device signs its requests with")->required();
  app.add_option("--queue", queueFile, "JSON array of commands to queue: {\"type\": 3, \"uuid\": \"c-1\", \"body\": {...}}");
  app.add_option("--push-queue", pushQueueFile, "JSON array of commands queued when SIGUSR1 pushes \"SYNC\"");
  std::string sensorsFile;
  app.add_option("--sensors", sensorsFile, "JSON array of sensor definitions, as the server sends them, assigned to every device");
  std::string resourcesFile;
  app.add_option("--resources", resourcesFile,
                 "JSON object {\"actions\": [...], \"profiles\": [...], \"apps\": [...]}: the resource actions "
                 "pending for every device and the records the gateway's queries answer with; read again on SIGUSR2");
  std::vector<std::string> installers;
  app.add_option("--installer", installers,
                 "File served as an application installer at /blobs/<its file name>; may be repeated");
  CLI11_PARSE(app, argc, argv);

  // Signals are taken by sigwait below, in this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGUSR1);
  sigaddset(&stop, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const mgmtserver::TestCA ca("qen demo root");
  if (!WriteWhole(std::filesystem::path(state) / "cacert.pem", ca.CertificatePEM())) {
    std::cerr << "mgmtserver-standin: cannot write " << state << "/cacert.pem\n";
    return 1;
  }
  std::mutex output;
  mgmtserver::DeviceServices services({.ca = &ca, .port = port, .deviceKey = key}, [&output](const std::string& line) {
    const std::lock_guard lock(output);
    std::cout << line << std::endl;
  });
  if (services.Http().Port() <= 0) {
    std::cerr << "mgmtserver-standin: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  if (!queueFile.empty() && !QueueFrom(queueFile, services.Queue())) return 1;
  if (!sensorsFile.empty()) {
    std::string text;
    const auto definitions = nlohmann::json::parse(ReadWhole(sensorsFile, text) ? text : "", nullptr, false);
    if (!definitions.is_array()) {
      std::cerr << "mgmtserver-standin: " << sensorsFile << ": not a JSON array of sensor definitions\n";
      return 1;
    }
    services.Sensors().Assign("*", definitions.get<std::vector<nlohmann::json>>());
  }
  if (!resourcesFile.empty() && !ScriptResourcesFrom(resourcesFile, services.Resources())) return 1;
  for (const std::string& installer : installers) {
    std::string bytes;
    if (!ReadWhole(installer, bytes)) {
      std::cerr << "mgmtserver-standin: cannot read " << installer << "\n";
      return 1;
    }
    services.Installers().Put("/blobs/" + std::filesystem::path(installer).filename().string(), std::move(bytes));
  }
  {
    const std::lock_guard lock(output);
    std::cout << "listening on " << services.Http().URL() << ", " << services.Queue().Left() << " commands queued"
              << std::endl;
  }
  if (!WriteWhole(std::filesystem::path(state) / "port", std::to_string(services.Http().Port()))) {
    std::cerr << "mgmtserver-standin: cannot write " << state << "/port\n";
    return 1;
  }
  for (int signal = 0; sigwait(&stop, &signal) == 0 && (signal == SIGUSR1 || signal == SIGUSR2);) {
    if (signal == SIGUSR2) {
      if (resourcesFile.empty() || !ScriptResourcesFrom(resourcesFile, services.Resources())) continue;
      const std::lock_guard lock(output);
      std::cout << "resource actions read again from " << resourcesFile << std::endl;
      continue;
    }
    if (!pushQueueFile.empty() && !QueueFrom(pushQueueFile, services.Queue())) continue;
    {
      const std::lock_guard lock(output);
      std::cout << "pushing SYNC to the device's held poll" << std::endl;
    }
    services.Push().Release(mgmtserver::PushService::Envelope({"SYNC"}));
  }
  return 0;
}
