#include "qenDuvoAgent/commandsocket/interrupt.h"

#include <signal.h>

#include <atomic>

namespace commandsocket {
namespace {

// Set from a signal handler, so lock-free: the one atomic type that is on every target (on
// 32-bit ARMv5 an atomic bool is not).
std::atomic_flag gInterrupted;

void OnInterrupt(int) { gInterrupted.test_and_set(); }

}  // namespace

void RouteInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

// One that comes between the test and the clear finds the first still waiting: it is dropped.
bool TakeInterrupt() {
  if (!gInterrupted.test()) return false;
  gInterrupted.clear();
  return true;
}

}  // namespace commandsocket
