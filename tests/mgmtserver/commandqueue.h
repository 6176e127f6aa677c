#pragma once
// The server's command queue for one device: a test fills it with replies, the agent drains it
// with signed POSTs, and every request body (each carrying the last command's outcome) is
// kept in order. Once the script is used up each fetch gets an empty reply: the queue is empty.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/mgmtserver/server.h"

namespace mgmtserver {

struct QueuedReply {
  int status = 200;
  std::map<std::string, std::string> headers;  // e.g. "x-sk-command-type"
  std::string body;
};

class CommandQueue {
 public:
  // Answers signed POSTs to `path` on `server`; a request not signed with `key` gets 401.
  void Serve(Server& server, const std::string& path, const std::string& key);

  // A command as the server sends it: type and uuid in the headers, the record as the body.
  CommandQueue& Add(int type, const std::string& uuid, const std::string& body);
  // Any reply, as given.
  CommandQueue& Add(QueuedReply reply);

  // The body of every fetch, in order of arrival.
  std::vector<std::string> Requests() const;
  // Replies not yet fetched.
  size_t Left() const;

 private:
  mutable std::mutex mutex_;
  std::deque<QueuedReply> replies_;
  std::vector<std::string> requests_;
};

}  // namespace mgmtserver
