#pragma once
// Runs the calls of one connection concurrently, each on a task of its own, with at most
// `limit` calls queued or running at a time: a connection that sends faster than its calls
// finish is simply read more slowly, so no peer can make the agent start unbounded threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace commandsocket {

class CallRunner {
 public:
  explicit CallRunner(size_t limit) : limit_(limit) {}
  ~CallRunner() { Wait(); }
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  // Starts `call`, first waiting while `limit` calls are unfinished.
  void Run(std::function<void()> call);
  // Returns once every call has finished; the runner takes no calls afterwards.
  void Wait();

 private:
  void Work();

  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
  size_t idle_ = 0;        // workers waiting for a call
  size_t unfinished_ = 0;  // calls queued or running
  bool closing_ = false;
};

}  // namespace commandsocket
