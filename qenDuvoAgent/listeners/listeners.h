#pragma once
// Desktop-event triggers: listeners for network changes, logins and logouts on the system bus
// that run the sensors bound to each trigger.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/core/dbus.h"

namespace listeners {

// Trigger names, also the sensors' trigger names; the order of stopping is this order.
inline constexpr std::string_view kNetworkChange = "NetworkChange";
inline constexpr std::string_view kLogin = "Login";
inline constexpr std::string_view kLogout = "Logout";

// A listener task's queue: the signals the bus hands over (room for 10) and its stop. The
// listener takes the stop before any signal still waiting, but only between signals, so a
// sensor run in progress is finished first.
class ListenerQueue final : public core::SignalSink {
 public:
  bool Offer(const core::DBusSignal& signal) override;
  // The next signal; none once a stop was sent or the queue closed.
  std::optional<core::DBusSignal> Next();
  // The listener has ended: the sender of the stop may go on.
  void Ended();

  // Asks the listener to stop and waits until it has ended; false when the queue is closed.
  bool Send(bool stop);
  void Close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<core::DBusSignal> signals_;
  bool stopping_ = false;
  bool ended_ = false;
  bool closed_ = false;
};

// Trigger name to the queue of that trigger's listener task, shared by the listeners (which
// register) and the daemon's stop (which takes the entries out).
class StopRegistry {
 public:
  // False when the trigger already has a queue.
  bool Add(std::string_view trigger, std::shared_ptr<ListenerQueue> queue);
  bool Has(std::string_view trigger) const;
  // Removes the trigger's entry and returns its queue; null when there is none.
  std::shared_ptr<ListenerQueue> Take(std::string_view trigger);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ListenerQueue>, std::less<>> queues_;
};

// The process's registry, created empty at program start.
StopRegistry& Stops();

// Each starts its trigger's listener task and returns; called once each at start-up, in a
// task of its own. Errors carry the operation's name.
errorutil::Error startNetworkChangeListener();
errorutil::Error startLoginListener();
errorutil::Error startLogoutListener();

// What the triggers run and their clock; tests put theirs in place before the listeners start.
struct Hooks {
  std::function<errorutil::Error(std::string_view trigger)> executeSensors;
  std::function<std::chrono::steady_clock::time_point()> now;
};
// Empty members keep the agent's own: sensor::ExecuteSensors and the steady clock.
void SetHooks(Hooks hooks);

}  // namespace listeners
