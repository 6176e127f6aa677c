/*
 * Holds idle polls until a test releases an envelope for them. Each poll queues a ticket and waits
 * until it is the oldest with a release at hand, its hold limit passes, or the service closes.
 * Every change wakes all waiters, because only a waiter can tell whether its own ticket is in
 * front. The handler shares ownership of the state, so it can still run after the service object
 * is destroyed.
 */
#include "tests/mgmtserver/pushservice.h"

#include <nlohmann/json.hpp>

namespace mgmtserver {

PushService::PushService(Server& server, std::chrono::milliseconds holdLimit) {
  server.Handle("POST", kPushPath, [state = state_, holdLimit](const httplib::Request& request,
                                                               httplib::Response& response) {
    // With exceptions turned off, broken JSON gives a value that is not an object, so it ends up
    // as type -1 and is answered 400.
    const auto message = nlohmann::json::parse(request.body, nullptr, false);
    const int type = message.is_object() ? message.value("type", -1) : -1;
    if (type == 0) {
      response.status = 200;
      return;
    }
    if (type != 1) {
      response.status = 400;
      return;
    }
    std::unique_lock lock(state->mutex);
    const uint64_t ticket = state->nextTicket++;
    state->held.push_back(ticket);
    state->changed.notify_all();
    const auto answerable = [&] {
      return state->closed || (!state->releases.empty() && state->held.front() == ticket);
    };
    // Zero means no limit, so it needs a plain wait; wait_for with zero would give up at once.
    if (holdLimit.count() == 0) {
      state->changed.wait(lock, answerable);
    } else if (!state->changed.wait_for(lock, holdLimit, answerable)) {
      // The ticket must go wherever it stands, or it would block the polls behind it: with 3, 4
      // and 5 held, 4 moves to the front when 3 times out.
      std::erase(state->held, ticket);
      response.set_content(R"({"messages":[]})", "application/json");
    }
    if (state->closed) {
      std::erase(state->held, ticket);
      // A timed-out poll already has a body, so a poll that gets into this branch was answerable:
      // its ticket is in front and a release is waiting.
      response.status = 503;
    } else if (response.body.empty()) {
      state->held.pop_front();
      response.set_content(state->releases.front(), "application/json");
      state->releases.pop_front();
    }
    // The next poll may now be in front with another release already queued, so it has to look
    // again.
    state->changed.notify_all();
  });
}

void PushService::Release(std::string envelope) {
  const std::lock_guard lock(state_->mutex);
  // With no poll held, the envelope stays queued and the next idle poll takes it without waiting.
  state_->releases.push_back(std::move(envelope));
  state_->changed.notify_all();
}

bool PushService::AwaitHeld(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->held.size() >= count; });
}

size_t PushService::Held() const {
  const std::lock_guard lock(state_->mutex);
  return state_->held.size();
}

void PushService::Close() {
  const std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
}

std::string PushService::Envelope(const std::vector<std::string>& commands) {
  nlohmann::json messages = nlohmann::json::array();
  for (const std::string& command : commands) {
    // The size is read before the message is added, so the ids run m-1, m-2 and so on.
    messages.push_back({{"messageid", "m-" + std::to_string(messages.size() + 1)},
                        {"type", 4},
                        {"payload", {{"command", command}, {"commandParams", {{"vncServerCommandString", ""}}}}},
                        {"durable", true}});
  }
  return nlohmann::json{{"messages", messages}}.dump();
}

}  // namespace mgmtserver
