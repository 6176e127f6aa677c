/*
 * Keeps idle libcurl handles in a list ordered by return time, under one mutex. Borrow moves a
 * handle out and Return appends it again, and both first drop those idle for too long. A borrowed
 * handle is unknown to the pool and does not count towards maxIdle_.
 */
#include "commonUtils/httputil/handlepool.h"

#include <algorithm>

namespace httputil {

HandlePool::HandlePool(size_t maxIdle, Clock::duration idleLifetime)
    : maxIdle_(maxIdle), idleLifetime_(idleLifetime) {}

HandlePool::~HandlePool() = default;

void HandlePool::DropExpired(Clock::time_point now, std::vector<EasyHandle>& dropped) {
  const auto expired = [&](const Idle& idle) { return now - idle.since >= idleLifetime_; };
  for (Idle& idle : idle_) {
    if (expired(idle)) dropped.push_back(std::move(idle.easy));
  }
  // Moving a handle out left its entry null, which marks it for removal here.
  std::erase_if(idle_, [](const Idle& idle) { return !idle.easy; });
}

EasyHandle HandlePool::Borrow(const std::string& origin) {
  std::vector<EasyHandle> dropped;  // cleaned up after the lock is released: that closes sockets
  std::lock_guard lock(mutex_);
  DropExpired(Clock::now(), dropped);
  if (idle_.empty()) return EasyHandle(curl_easy_init());
  auto chosen = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& idle) { return idle.origin == origin; });
  if (chosen == idle_.rend()) chosen = idle_.rbegin();
  EasyHandle easy = std::move(chosen->easy);
  // base() points one past a reverse iterator's element, so the step forward makes it the chosen
  // entry itself.
  idle_.erase(std::next(chosen).base());
  return easy;
}

void HandlePool::Return(EasyHandle easy, std::string origin) {
  if (!easy) return;
  std::vector<EasyHandle> dropped;
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  DropExpired(now, dropped);
  idle_.push_back({std::move(easy), std::move(origin), now});
  // One handle came in, so dropping the oldest is enough; with maxIdle_ 0 that is the one just
  // returned.
  if (idle_.size() > maxIdle_) {
    dropped.push_back(std::move(idle_.front().easy));
    idle_.erase(idle_.begin());
  }
}

}  // namespace httputil
