/*
 * Runs submitted jobs on worker threads, with one mutex and one condition variable shared by
 * Submit, Work and Wait. Submit wakes a worker, starts one or, failing that, runs the job itself;
 * Work takes jobs from the front until told to close.
 */
#include "commonUtils/syncutil/pool.h"

#include <algorithm>
#include <utility>

#include "commonUtils/syncutil/task.h"

namespace syncutil {

TaskPool::TaskPool(std::string name, size_t width) : name_(std::move(name)), width_(std::max<size_t>(width, 1)) {}

TaskPool::~TaskPool() { Wait(); }

void TaskPool::Submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  queued_.push_back(std::move(job));
  ++unfinished_;
  // With one free worker and two jobs queued, that worker is already spoken for, so another is
  // started.
  if (free_ >= queued_.size() || workers_.size() >= width_) {
    changed_.notify_one();
    return;
  }
  auto worker = Spawn(name_, [this] { Work(); });
  if (!worker.err) {
    workers_.push_back(std::move(worker.value));
    return;
  }
  if (!workers_.empty()) return;  // a running worker takes it
  std::function<void()> now = std::move(queued_.back());
  queued_.pop_back();
  lock.unlock();
  RunTask(name_, now);
  lock.lock();
  --unfinished_;
  changed_.notify_all();
}

void TaskPool::Wait() {
  std::vector<std::jthread> ending;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return unfinished_ == 0; });
    closing_ = true;
    // Joining must happen without the mutex, which each worker needs to leave its wait.
    ending.swap(workers_);
  }
  changed_.notify_all();
  ending.clear();  // joins
  const std::lock_guard lock(mutex_);
  // Reset only after the joins; a worker that missed the flag would wait for ever.
  closing_ = false;
}

void TaskPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++free_;
    changed_.wait(lock, [&] { return !queued_.empty() || closing_; });
    --free_;
    if (queued_.empty()) return;
    std::function<void()> job = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    RunTask(name_, job);
    job = nullptr;  // whatever it holds goes before the job counts as ended
    lock.lock();
    --unfinished_;
    changed_.notify_all();
  }
}

}  // namespace syncutil
