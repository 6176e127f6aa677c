#pragma once
// A Go-style queue between tasks: Send, Receive and Close. With capacity 0 a Send waits until
// a receiver has taken its value; otherwise it waits only while the queue is full.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace syncutil {

template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False when the channel is closed (before or while waiting): the value is dropped.
  bool Send(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || items_.size() < std::max<size_t>(capacity_, 1); });
    if (closed_) return false;
    items_.push_back(std::move(value));
    const uint64_t ticket = ++sent_;
    changed_.notify_all();
    if (capacity_ == 0) changed_.wait(lock, [&] { return received_ >= ticket || closed_; });
    return true;
  }

  // The next value; none once the channel is closed and drained.
  std::optional<T> Receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    ++received_;
    changed_.notify_all();
    return value;
  }

  // Values already sent can still be received.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
  bool closed_ = false;
};

}  // namespace syncutil
