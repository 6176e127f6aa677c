#pragma once
// Test stand-in for the agent: a child process named qenDuvoAgent that serves the agent's
// command socket with the replies of the agent's operations and records every call.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace qenduvoutil::testing {

class FakeAgent {
 public:
  // FromStore asks the store whether the device is enrolled, as the agent does.
  enum class Enrollment { FromStore, Enrolled };

  // `stopTime`: how long the child takes to end after StopService.
  explicit FakeAgent(Enrollment enrollment = Enrollment::FromStore,
                     std::chrono::milliseconds stopTime = std::chrono::milliseconds(100));
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  // Starts the child and returns once its socket takes connections.
  errorutil::Error Start();

  // Every call so far as "<operation> <argument>", in order.
  std::vector<std::string> Calls() const;

  // Whether the child has ended (StopService ends it), waiting at most `limit`.
  bool Ended(std::chrono::milliseconds limit);

 private:
  Enrollment enrollment_;
  std::chrono::milliseconds stopTime_;
  std::string dir_;
  std::string record_;
  pid_t pid_ = -1;
};

}  // namespace qenduvoutil::testing
