#pragma once
// Every task of the program runs through RunTask: an exception that escapes the task's body
// is caught, reported and ends the task cleanly instead of ending the process. Spawn starts a
// thread that does so; SpawnDetached one that nobody joins.

#include <exception>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "commonUtils/errorutil/error.h"

namespace syncutil {

// Told about a task that an exception ended; `what` describes the exception.
using FailureReporter = void (*)(std::string_view task, std::string_view what) noexcept;

// Where failures go from now on; nullptr restores the default, which writes a line to
// standard error. The logger points it at the log when it is set up.
void SetFailureReporter(FailureReporter reporter) noexcept;

namespace detail {
void ReportFailure(std::string_view task, std::exception_ptr failure) noexcept;
}  // namespace detail

// Runs `body` and reports whatever it throws under the task's name; never throws.
template <typename F>
void RunTask(std::string_view name, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    detail::ReportFailure(name, std::current_exception());
  }
}

// Starts `body` on a thread of its own through RunTask. A body that takes a std::stop_token
// receives the thread's. Fails, without running the body, when no thread can be started.
template <typename F>
errorutil::Result<std::jthread> Spawn(std::string name, F body) {
  try {
    return {std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
      RunTask(name, [&] {
        if constexpr (std::is_invocable_v<F&, std::stop_token>) {
          body(std::move(stop));
        } else {
          body();
        }
      });
    }), {}};
  } catch (const std::exception& e) {
    return {{}, errorutil::Errorf("start task", "{}", e.what())};
  }
}

// Starts `body` as Spawn does and lets it run on its own: nothing waits for it, and the process
// ends it when the process ends. Fails, without running the body, when no thread can be started.
template <typename F>
errorutil::Error SpawnDetached(std::string name, F body) {
  auto task = Spawn(std::move(name), std::move(body));
  if (task.err) return task.err;
  task.value.detach();
  return {};
}

}  // namespace syncutil
