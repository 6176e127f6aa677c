#pragma once
// One accepted connection of the command socket: its reading state, read by one task at a
// time, and its writing state, shared by the calls that reply on it.

#include "commonUtils/sysutil/file.h"
#include "qenDuvoAgent/commandsocket/codec.h"
#include "qenDuvoAgent/commandsocket/services.h"
#include "qenDuvoAgent/commandsocket/stream.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace commandsocket {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(sysutil::File file)
      : file_(std::move(file)), source_(file_.Fd(), SocketSource::Mode::NoWait), decoder_(source_) {}

  int Fd() const { return file_.Fd(); }

  // A request read whole: the operation to run on its argument, or the error to reply with.
  struct Call {
    commandsocket::Request request;
    Operation operation;
    std::string arg;
    errorutil::Error refused;
  };
  enum class Read {
    Call,     // `call` holds the next request
    Pending,  // the rest of the request has not arrived yet: read again when it has
    Ended,    // the peer closed, or sent a header that cannot be decoded
  };
  // Reads the next request without waiting. A request whose body is read but whose method is
  // unknown, or whose body is not text, comes back with the error to reply.
  Read Next(const ServiceTable& services, Call& call);
  // Whether the bytes of a further request were read already.
  bool Buffered() const { return decoder_.Buffered(); }

  // Writes the reply to `request` whole, so replies of concurrent calls never interleave: on
  // success the reply text, on failure the error text and an empty record.
  void Reply(const commandsocket::Request& request, const errorutil::Error& err, std::string_view reply);

  // Kept by the reader.
  bool checked = false;  // the peer passed the check
  bool watched = false;  // in the server's poll set

  // Kept by the server under its lock.
  bool readingDone = false;  // no request is read any more
  size_t calls = 0;          // requests read and not yet answered
  // Since when it waits for a request with no call running.
  std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();

 private:
  const sysutil::File file_;
  SocketSource source_;
  Decoder decoder_;
  std::optional<commandsocket::Request> header_;  // read, its body not yet
  std::mutex writeMutex_;
  Encoder encoder_;
};

}  // namespace commandsocket
