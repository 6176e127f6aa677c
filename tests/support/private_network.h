#pragma once
// Code that needs a network of its own: a fresh network namespace (holding only lo, down) on a
// thread of its own, set up with `ip` commands. Root only, inside the sandbox.

#include <sched.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commonUtils/processutil/process.h"

namespace qentest {

// Runs `ip` with each argument list, then `body`, in a fresh network namespace; the body's
// result, or what failed before it.
inline std::string InPrivateNetwork(const std::vector<std::vector<std::string>>& commands,
                                    const std::function<std::string()>& body) {
  std::string result = "unshare failed";
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    for (const auto& args : commands) {
      processutil::Process ip;
      ip.AppPath = "ip";
      ip.Args = args;
      if (auto run = ip.Run(); run.err) {
        result = "ip failed: " + run.err.Text() + run.errOut;
        return;
      }
    }
    result = body();
  }).join();
  return result;
}

}  // namespace qentest
