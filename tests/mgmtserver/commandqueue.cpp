/*
 * Plays back scripted replies first in, first out, and keeps what each signed fetch sent. The
 * handler that Serve registers captures this object, so the queue must outlive the server's use of
 * it. Tests may add and read while the server is answering, so one mutex guards both containers.
 */
#include "tests/mgmtserver/commandqueue.h"

#include "tests/mgmtserver/signature.h"

namespace mgmtserver {

void CommandQueue::Serve(Server& server, const std::string& path, const std::string& key) {
  server.Handle("POST", path, Signed(key, [this](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request.body);
    // The body is already recorded at this point, so fetches that find the queue empty show up in
    // Requests() too.
    if (replies_.empty()) return;
    const QueuedReply reply = std::move(replies_.front());
    replies_.pop_front();
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (!reply.body.empty()) response.set_content(reply.body, "application/json");
  }));
}

CommandQueue& CommandQueue::Add(int type, const std::string& uuid, const std::string& body) {
  return Add({200, {{"x-sk-command-type", std::to_string(type)}, {"x-sk-command-uuid", uuid}}, body});
}

CommandQueue& CommandQueue::Add(QueuedReply reply) {
  const std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
  return *this;
}

std::vector<std::string> CommandQueue::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

size_t CommandQueue::Left() const {
  const std::lock_guard lock(mutex_);
  return replies_.size();
}

}  // namespace mgmtserver
