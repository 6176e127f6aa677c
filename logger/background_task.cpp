#include "logger/background_task.h"

#include <utility>

#include "commonUtils/syncutil/task.h"

namespace logger {

BackgroundTask::BackgroundTask(std::function<void()> job) : job_(std::move(job)) {}

BackgroundTask::~BackgroundTask() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BackgroundTask::Request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  if (thread_.joinable()) {
    wake_.notify_one();
    return;
  }
  // Without a thread to spare the request waits for the next one.
  if (auto started = syncutil::Spawn("log clean-up thread", [this] { Run(); }); !started.err) {
    thread_ = std::move(started.value);
  }
}

void BackgroundTask::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return requested_ || stopping_; });
    if (!requested_) return;
    requested_ = false;
    lock.unlock();
    syncutil::RunTask("log clean-up", job_);  // a failed run leaves the thread serving the next
    lock.lock();
  }
}

}  // namespace logger
