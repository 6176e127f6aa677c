/*
 * Keeps one mutex-guarded count for the process; each ReplyWritten must follow its own
 * ReplyPending, or the unsigned count wraps below zero and waits time out.
 */
#include "qenDuvoAgent/commandsocket/pending_replies.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace commandsocket {
namespace {

std::mutex gMutex;
std::condition_variable gChanged;
size_t gPending = 0;

}  // namespace

void ReplyPending() {
  std::lock_guard lock(gMutex);
  ++gPending;
}

void ReplyWritten() {
  {
    std::lock_guard lock(gMutex);
    --gPending;
  }
  // Notified after unlocking, so a woken waiter needn't block on the mutex.
  gChanged.notify_all();
}

bool AwaitNoPendingReply(std::chrono::milliseconds limit) {
  std::unique_lock lock(gMutex);
  return gChanged.wait_for(lock, limit, [] { return gPending == 0; });
}

}  // namespace commandsocket
