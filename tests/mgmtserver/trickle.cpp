/*
 * Sends a reply body one byte at a time through an httplib content provider and counts replies
 * under way and finished. Handlers and providers share ownership of the state, so they stay usable
 * after the Trickle is gone; its destructor only sets `ended` and wakes the waiting ones, which
 * then abort.
 */
#include "tests/mgmtserver/trickle.h"

#include <condition_variable>
#include <mutex>

namespace mgmtserver {

struct Trickle::State {
  std::chrono::milliseconds interval;
  size_t bytes = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  size_t active = 0;
  size_t completed = 0;
};

Trickle::Trickle(std::chrono::milliseconds interval, size_t bytes) : state_(std::make_shared<State>()) {
  state_->interval = interval;
  state_->bytes = bytes;
}

Trickle::~Trickle() {
  std::lock_guard lock(state_->mutex);
  state_->ended = true;
  state_->changed.notify_all();
}

Server::Handler Trickle::Handler() const {
  return [state = state_](const httplib::Request&, httplib::Response& response) {
    {
      std::lock_guard lock(state->mutex);
      ++state->active;
      state->changed.notify_all();
    }
    response.set_content_provider(
        state->bytes, "application/json",
        [state](size_t offset, size_t, httplib::DataSink& sink) {
          std::unique_lock lock(state->mutex);
          const bool first = offset == 0;
          // The first byte goes out without a wait, so 3 bytes at 100 ms leave at about 0, 100 and
          // 200 ms. A true result means `ended` was set, and returning false breaks off the reply.
          if (!first && state->changed.wait_for(lock, state->interval, [&] { return state->ended; })) return false;
          // Unlocked while writing, so a stalled client cannot block the counters or the
          // destructor.
          lock.unlock();
          if (!sink.write("x", 1)) return false;
          if (offset + 1 == state->bytes) {
            lock.lock();
            ++state->completed;
          }
          return true;
        },
        [state](bool) {
          std::lock_guard lock(state->mutex);
          --state->active;
        });
  };
}

size_t Trickle::Active() const {
  std::lock_guard lock(state_->mutex);
  return state_->active;
}

bool Trickle::AwaitActive(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->active > 0; });
}

size_t Trickle::Completed() const {
  std::lock_guard lock(state_->mutex);
  return state_->completed;
}

}  // namespace mgmtserver
