#pragma once
// One background thread that runs a job whenever it is asked; requests made while the job runs
// fold into one further run.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace logger {

class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void()> job);
  // A requested run is finished before the thread ends.
  ~BackgroundTask();
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Asks for a run; the thread starts on the first request. Never blocks on the job.
  void Request();

 private:
  void Run();

  std::function<void()> job_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::jthread thread_;
};

}  // namespace logger
