/*
 * Hands bus signals to a listener task and carries the stop between that task and whoever ends it.
 * Offer fills a bounded deque, Next blocks on it, and Send waits for Ended, all on one mutex and
 * one condition variable. The registry lets a stop find each queue by its trigger.
 */
#include "qenDuvoAgent/listeners/listeners.h"

namespace listeners {
namespace {

constexpr size_t kSignalRoom = 10;

}  // namespace

bool ListenerQueue::Offer(const core::DBusSignal& signal) {
  const std::lock_guard lock(mutex_);
  if (signals_.size() >= kSignalRoom) return false;
  signals_.push_back(signal);
  // Next and Send wait on the same condition variable, so waking a single waiter could pick the
  // wrong one.
  changed_.notify_all();
  return true;
}

std::optional<core::DBusSignal> ListenerQueue::Next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || closed_ || !signals_.empty(); });
  if (stopping_ || closed_) return std::nullopt;
  core::DBusSignal signal = std::move(signals_.front());
  signals_.pop_front();
  return signal;
}

void ListenerQueue::Ended() {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool ListenerQueue::Send(bool) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  stopping_ = true;
  changed_.notify_all();
  // The wait frees the mutex, letting the listener see stopping_ and call Ended; called from the
  // listener's own task, this would wait for itself.
  changed_.wait(lock, [&] { return ended_ || closed_; });
  return true;
}

void ListenerQueue::Close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool StopRegistry::Add(std::string_view trigger, std::shared_ptr<ListenerQueue> queue) {
  const std::lock_guard lock(mutex_);
  return queues_.emplace(std::string(trigger), std::move(queue)).second;
}

bool StopRegistry::Has(std::string_view trigger) const {
  const std::lock_guard lock(mutex_);
  return queues_.find(trigger) != queues_.end();
}

std::shared_ptr<ListenerQueue> StopRegistry::Take(std::string_view trigger) {
  const std::lock_guard lock(mutex_);
  const auto entry = queues_.find(trigger);
  if (entry == queues_.end()) return nullptr;
  std::shared_ptr<ListenerQueue> queue = std::move(entry->second);
  queues_.erase(entry);
  return queue;
}

StopRegistry& Stops() {
  static StopRegistry registry;
  return registry;
}

}  // namespace listeners
