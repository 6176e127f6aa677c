/*
 * Turns an exception that ended a task into a short text and passes it to the reporter in force,
 * or to standard error when none is set.
 */
#include "commonUtils/syncutil/task.h"

#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

namespace syncutil {
namespace {

void WriteToStandardError(std::string_view task, std::string_view what) noexcept {
  try {
    const std::string line = "task " + std::string(task) + " ended by an exception: " + std::string(what) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
    // Out of memory: nothing left to tell it with.
  }
}

// Atomic because it may be replaced while tasks on other threads are failing.
std::atomic<FailureReporter> gReporter{nullptr};

}  // namespace

void SetFailureReporter(FailureReporter reporter) noexcept { gReporter.store(reporter); }

namespace detail {

void ReportFailure(std::string_view task, std::exception_ptr failure) noexcept {
  std::string_view what = "unknown exception";
  try {
    // Rethrowing is how the exception's type is found. The text from what() belongs to the
    // exception, which `failure` keeps alive until the reporter returns.
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    what = "out of memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  FailureReporter reporter = gReporter.load();
  (reporter != nullptr ? reporter : WriteToStandardError)(task, what);
}

}  // namespace detail
}  // namespace syncutil
