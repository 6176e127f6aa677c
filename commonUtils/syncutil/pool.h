#pragma once
// A bounded pool of worker tasks: jobs queue up and run on at most `width` threads, each job
// through RunTask. Work counted by the server (one job per sensor, per profile) never becomes
// a count of threads; a 32-bit device runs out of address space after a few hundred.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace syncutil {

class TaskPool {
 public:
  // `width` below 1 counts as 1. No thread starts before the first job.
  TaskPool(std::string name, size_t width);
  // Waits for every job submitted.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the job. A worker is started for it while fewer than `width` run and none is free;
  // when no thread can be started and no worker runs, the job runs at once on this thread.
  // One task submits and waits; jobs do not submit.
  void Submit(std::function<void()> job);

  // Returns once every job submitted so far has ended. The workers end with it; a later
  // Submit starts new ones.
  void Wait();

 private:
  void Work();

  const std::string name_;
  const size_t width_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queued_;
  std::vector<std::jthread> workers_;
  size_t free_ = 0;        // workers waiting for a job
  size_t unfinished_ = 0;  // jobs queued or running
  bool closing_ = false;   // workers end once the queue is empty
};

}  // namespace syncutil
