#pragma once
// The push messaging service for one device: a connect message (type 0) is answered at once;
// each idle message (type 1) is held until the test releases an envelope for it, oldest held
// poll first, or, with a hold limit, until the limit passes (then it gets an empty envelope, as
// the real service answers a poll it held long enough). Held polls are answered 503 when the service closes, so the server can stop;
// the endpoint keeps its state alive, so a poll arriving after the service is gone gets 503 too.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/mgmtserver/server.h"

namespace mgmtserver {

// Where the service answers; the settings name it as "VELMOClient.Server", "VELMOClient.VLMPort"
// and this path.
inline constexpr char kPushPath[] = "/velmo";

class PushService {
 public:
  // A zero `holdLimit` holds each poll until it is released.
  explicit PushService(Server& server, std::chrono::milliseconds holdLimit = {});
  ~PushService() { Close(); }
  PushService(const PushService&) = delete;
  PushService& operator=(const PushService&) = delete;

  // Answers the oldest held idle poll (or the next to arrive) with 200 and `envelope`.
  void Release(std::string envelope);
  // Waits until `count` idle polls are held at once; false when that takes longer than `limit`.
  bool AwaitHeld(size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Idle polls held now.
  size_t Held() const;
  // Answers every held poll, and every later one, with 503.
  void Close();

  // An envelope with one push message (type 4) per command, in order.
  static std::string Envelope(const std::vector<std::string>& commands);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<uint64_t> held;  // tickets of the held polls, oldest first
    std::deque<std::string> releases;
    uint64_t nextTicket = 0;
    bool closed = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace mgmtserver
