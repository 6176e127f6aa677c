#include "qenDuvoAgent/listeners/listeners.h"

namespace listeners {

bool StopRegistry::Add(std::string_view trigger, std::shared_ptr<StopQueue> queue) {
  const std::lock_guard lock(mutex_);
  return queues_.emplace(std::string(trigger), std::move(queue)).second;
}

bool StopRegistry::Has(std::string_view trigger) const {
  const std::lock_guard lock(mutex_);
  return queues_.find(trigger) != queues_.end();
}

std::shared_ptr<StopQueue> StopRegistry::Take(std::string_view trigger) {
  const std::lock_guard lock(mutex_);
  const auto entry = queues_.find(trigger);
  if (entry == queues_.end()) return nullptr;
  std::shared_ptr<StopQueue> queue = std::move(entry->second);
  queues_.erase(entry);
  return queue;
}

StopRegistry& Stops() {
  static StopRegistry registry;
  return registry;
}

}  // namespace listeners
