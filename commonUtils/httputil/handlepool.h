#pragma once
// libcurl handles waiting between requests, each with the connection it keeps open. libcurl
// does not support one connection cache used by several threads at once, so a request
// borrows a whole handle: requests that follow one another reuse its connection, requests that
// overlap in time each use a handle of their own.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httputil {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

class HandlePool {
 public:
  using Clock = std::chrono::steady_clock;

  // `maxIdle` handles are kept at most, none longer than `idleLifetime`.
  HandlePool(size_t maxIdle, Clock::duration idleLifetime);
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // The idle handle that last spoke to `origin` ("scheme://host:port"), else the one returned
  // last, else a new one; null when libcurl cannot make one.
  EasyHandle Borrow(const std::string& origin);

  // Takes the handle back after a request to `origin`.
  void Return(EasyHandle easy, std::string origin);

 private:
  struct Idle {
    EasyHandle easy;
    std::string origin;
    Clock::time_point since;
  };
  // Called with the lock held; the handles dropped are cleaned up by the caller, unlocked.
  void DropExpired(Clock::time_point now, std::vector<EasyHandle>& dropped);

  const size_t maxIdle_;
  const Clock::duration idleLifetime_;
  std::mutex mutex_;
  std::vector<Idle> idle_;  // the handle returned last at the end
};

}  // namespace httputil
