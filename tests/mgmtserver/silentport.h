#pragma once
// A port on 127.0.0.1 that never answers a connection request: its listener's accept queue is
// full, so the system drops further requests and a client waits until its own time limit.

#include <vector>

namespace mgmtserver {

class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  // False when the queue could not be filled (the port would answer).
  bool Valid() const { return valid_; }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool valid_ = false;
  std::vector<int> queued_;
};

}  // namespace mgmtserver
