#include "qenDuvoAgent/commandsocket/connection.h"

#include "logger/logger.h"
#include "qenDuvoAgent/commandsocket/calls.h"
#include "qenDuvoAgent/commandsocket/codec.h"
#include "qenDuvoAgent/commandsocket/pending_replies.h"
#include "qenDuvoAgent/commandsocket/stream.h"

#include <mutex>
#include <string>

namespace commandsocket {
namespace {

class ConnectionServer {
 public:
  ConnectionServer(int fd, const ServiceTable& services)
      : fd_(fd), services_(services), source_(fd), decoder_(source_) {}

  void Serve() {
    for (;;) {
      Request request;
      if (auto err = decoder_.Request(request)) {
        if (!err.Is(ErrEndOfInput)) logger::D("listenCommands: reading request header: {}", err);
        break;
      }
      auto [operation, notFound] = services_.Find(request.serviceMethod);
      if (notFound) {
        (void)decoder_.Discard();  // a broken stream shows at the next header
        Reply(request, notFound, {});
        continue;
      }
      std::string arg;
      if (auto err = decoder_.Text(arg)) {
        Reply(request, err, {});
        continue;
      }
      ReplyPending();
      calls_.Run([this, request = std::move(request), arg = std::move(arg),
                  operation = std::move(operation)] {
        std::string reply;
        auto err = operation(arg, reply);
        Reply(request, err, reply);
        ReplyWritten();
      });
    }
    calls_.Wait();
  }

 private:
  // Header and body go out in one piece under the write lock, so replies never interleave.
  void Reply(const Request& request, const errorutil::Error& err, const std::string& reply) {
    std::string out;
    std::lock_guard lock(writeMutex_);
    encoder_.Response(out, {request.serviceMethod, request.seq, err ? err.Text() : std::string()});
    if (err) {
      encoder_.Empty(out);  // a failed operation's reply text is not sent
    } else {
      encoder_.Text(out, reply);
    }
    if (auto sendErr = SendAll(fd_, out)) logger::W("listenCommands: writing reply: {}", sendErr);
  }

  const int fd_;
  const ServiceTable& services_;
  SocketSource source_;
  Decoder decoder_;
  std::mutex writeMutex_;
  Encoder encoder_;
  CallRunner calls_{kMaxCallsInFlight};  // last: its tasks use everything above
};

}  // namespace

void ServeConnection(int fd, const ServiceTable& services) { ConnectionServer(fd, services).Serve(); }

}  // namespace commandsocket
