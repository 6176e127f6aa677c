#pragma once
// A reply that never quite arrives, as a slow or hostile server sends it: its head at once,
// then one byte of its body every `interval`, so a client that only gives up on a transfer
// moving nothing waits for all of it.

#include <chrono>
#include <cstddef>
#include <memory>

#include "tests/mgmtserver/server.h"

namespace mgmtserver {

class Trickle {
 public:
  Trickle(std::chrono::milliseconds interval, size_t bytes);
  // Ends the replies still trickling, so no server task waits on them.
  ~Trickle();
  Trickle(const Trickle&) = delete;
  Trickle& operator=(const Trickle&) = delete;

  // Answers 200 with the trickled body; it may outlive this object.
  Server::Handler Handler() const;

  // Replies being trickled now.
  size_t Active() const;
  // Waits, at most `limit`, until a reply is being trickled.
  bool AwaitActive(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Replies whose whole body was written.
  size_t Completed() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace mgmtserver
