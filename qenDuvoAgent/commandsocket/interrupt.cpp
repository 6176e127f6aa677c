#include "qenDuvoAgent/commandsocket/interrupt.h"

#include <signal.h>

#include <atomic>

namespace commandsocket {
namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnInterrupt(int) { gInterrupted.store(true); }

}  // namespace

void RouteInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool TakeInterrupt() { return gInterrupted.exchange(false); }

}  // namespace commandsocket
