#include "qenDuvoAgent/commandsocket/calls.h"

#include "logger/logger.h"

#include <system_error>

namespace commandsocket {

void CallRunner::Run(std::function<void()> call) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return unfinished_ < limit_; });
  ++unfinished_;
  queue_.push_back(std::move(call));
  if (queue_.size() <= idle_ || workers_.size() >= limit_) {
    changed_.notify_all();
    return;
  }
  try {
    workers_.emplace_back([this] { Work(); });
  } catch (const std::system_error& err) {
    logger::E("listenCommands: starting a call task: {}", err.what());
    if (!workers_.empty()) return;  // the running tasks will take it
    // No task at all: the call runs here rather than never.
    auto waiting = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    waiting();
    lock.lock();
    --unfinished_;
  }
}

void CallRunner::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    --idle_;
    if (queue_.empty()) return;
    auto call = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    call();
    lock.lock();
    --unfinished_;
    changed_.notify_all();
  }
}

void CallRunner::Wait() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  // Workers leave only once the queue is empty, so every queued call still runs.
  workers_.clear();
}

}  // namespace commandsocket
