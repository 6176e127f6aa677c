#include "qenDuvoAgent/commandsocket/interrupt.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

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

bool TakeInterrupt() {
  if (gInterrupted.exchange(false)) return true;
  // A signal sent to the process is handled by whichever thread the kernel picks, maybe
  // later than this thread asks: a signal still on its way counts as arrived.
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGINT) != 1) return false;
  for (int i = 0; i < 1000 && !gInterrupted.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  gInterrupted = false;
  return true;
}

}  // namespace commandsocket
