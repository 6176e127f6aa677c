#include "logger/background_task.h"

#include <system_error>
#include <utility>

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
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to spare: the request waits for the next one.
  }
}

void BackgroundTask::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return requested_ || stopping_; });
    if (!requested_) return;
    requested_ = false;
    lock.unlock();
    job_();
    lock.lock();
  }
}

}  // namespace logger
