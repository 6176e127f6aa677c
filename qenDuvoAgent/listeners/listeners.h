#pragma once
// Desktop-event triggers: listeners for network changes, logins and logouts on the system bus
// that run the sensors bound to each trigger.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/syncutil/channel.h"

namespace listeners {

// Trigger names, also the sensors' trigger names; the order of stopping is this order.
inline constexpr std::string_view kNetworkChange = "NetworkChange";
inline constexpr std::string_view kLogin = "Login";
inline constexpr std::string_view kLogout = "Logout";

// A listener task's stop queue: no room, so a send waits until the listener takes it.
using StopQueue = syncutil::Channel<bool>;

// Trigger name to the stop queue of that trigger's listener task, shared by the listeners
// (which register) and the daemon's stop (which takes the entries out).
class StopRegistry {
 public:
  // False when the trigger already has a queue.
  bool Add(std::string_view trigger, std::shared_ptr<StopQueue> queue);
  bool Has(std::string_view trigger) const;
  // Removes the trigger's entry and returns its queue; null when there is none.
  std::shared_ptr<StopQueue> Take(std::string_view trigger);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<StopQueue>, std::less<>> queues_;
};

// The process's registry, created empty at program start.
StopRegistry& Stops();

// Each starts its trigger's listener task and returns; called once each at start-up, in a
// task of its own. Errors carry the operation's name.
errorutil::Error startNetworkChangeListener();
errorutil::Error startLoginListener();
errorutil::Error startLogoutListener();

}  // namespace listeners
