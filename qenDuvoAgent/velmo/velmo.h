#pragma once
// The push channel: a long-poll client of the push messaging service. A connect message
// announces the device, then each idle message is held by the service until it has messages
// for the device; "SYNC" and "DSM_SYNC" are carried out by calling the agent's own command
// socket, so the work runs in the agent's jobs and not here.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace velmo {

// What differs between the agent and its tests; the defaults are the agent's.
struct Options {
  // How long Stop waits for the loop to end.
  std::chrono::milliseconds stopWait = std::chrono::seconds(300);
  // Waits between attempts; a test may record the pause and return at once.
  std::function<void(std::chrono::seconds)> pause;
  // Times each poll; a test may make polls look held or answered at once.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The command socket that carries out the pushed commands; empty: the agent's own.
  std::string socketPath;
};

// Its zero value is the stopped client.
class Client {
 public:
  Client() = default;
  explicit Client(Options options) : options_(std::move(options)) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Reads the settings and runs the poll loop in the calling task; returns when the loop
  // ends, at once when one already runs or no service address is set.
  void Start();
  // Has the loop end at its next check and waits for it, at most `stopWait`. A request in
  // flight or a pause is not cut short. Errors carry "velmo.Stop".
  errorutil::Error Stop();

 private:
  struct config {
    std::string velmoURL;
    std::string deviceID;
    std::string sessionID;
    std::string bundleID;
  };
  struct Response {
    int64_t status = 0;
    std::string body;
    errorutil::Error err;
  };

  // The loop of one Start; `run` is its generation, live while `running_` holds it.
  void startVELMO(const config& settings, std::chrono::seconds reconnect);
  bool Running(uint64_t run) const;
  void Ended(uint64_t run);
  void Pause(std::chrono::seconds length) const;
  std::chrono::steady_clock::time_point Now() const;

  Response post(const config& settings, const std::string& message) const;
  int64_t sendConnectMessage(const config& settings) const;
  Response sendIdleMessage(const config& settings) const;
  errorutil::Error processEnvelope(std::string_view body) const;
  errorutil::Error processMessage(std::string_view command) const;
  errorutil::Error execute(std::string_view debugLine, std::string_view prefix, std::string_view operation) const;

  const Options options_;
  // Generation of the running loop, 0 when stopped. A Stop that timed out leaves its loop to
  // end by itself: a new Start gets a new generation, so the two never share the flag, and
  // the old loop's late end satisfies no later Stop.
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  uint64_t running_ = 0;
  uint64_t lastRun_ = 0;
  std::set<uint64_t> awaited_;   // generations a Stop waits for
  std::set<uint64_t> finished_;  // of those, the ones whose loop has ended
};

}  // namespace velmo
