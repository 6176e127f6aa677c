/*
 * Makes one call at a time over a Unix socket: the request header and the argument go out
 * together, then the reply header and its text are read. The session belongs to one connection,
 * because record types are defined once per connection. ExecuteDuvoCommand opens a connection for
 * a single call and closes it on return.
 */
#include "qenDuvoAgent/commandsocket/client.h"

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/system.h"
#include "logger/logger.h"

#include <sys/socket.h>

#include <cerrno>

namespace commandsocket {

std::string SocketPath() { return errorutil::JoinPath({configutil::IPCDirectory(), "_qenDuvoAgent.sock"}); }

errorutil::Error Client::Connect(const std::string& path) {
  Close();
  const auto [address, invalid] = SocketAddress(path);
  if (invalid) return errorutil::Wrap("connect", invalid);
  sysutil::File file(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!file) return errorutil::StepError("connect", errno);
  int result = 0;
  do {
    result = connect(file.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result < 0 && errno == EINTR);
  if (result < 0) return errorutil::StepError("connect", errno);
  // Stored only once connected, so a failed Connect leaves the client closed.
  file_ = std::move(file);
  // New codec state, since the peer knows no definitions yet on this connection.
  session_ = std::make_unique<Session>(file_.Fd());
  seq_ = 0;
  return {};
}

errorutil::Result<std::string> Client::Call(std::string_view serviceMethod, std::string_view arg) {
  if (!file_) return {{}, errorutil::Error("call on a closed connection")};
  // Counts from 0 on each connection; the reply must bring the same number back.
  const uint64_t seq = seq_++;
  std::string out;
  session_->encoder.Request(out, {std::string(serviceMethod), seq});
  session_->encoder.Text(out, arg);
  // A connection that ends inside a call is one error to the caller, whether sending or reading
  // noticed it.
  auto ended = [](const errorutil::Error& err) {
    return err.Is(ErrPeerClosed) || err.Is(ErrEndOfInput) ? ErrUnexpectedEOF : err;
  };
  if (auto err = SendAll(file_.Fd(), out)) return {{}, ended(err)};

  Response response;
  if (auto err = session_->decoder.Response(response)) return {{}, ended(err)};
  if (response.seq != seq) {
    return {{}, errorutil::Errorf("call", "reply to call {} while waiting for {}", response.seq, seq)};
  }
  if (!response.error.empty()) {
    // The body of a failed call is an empty record, read so that the next call starts
    // clean; the server's error stands whatever that body holds.
    (void)session_->decoder.Discard();
    return {{}, errorutil::Error(response.error)};
  }
  std::string reply;
  if (auto err = session_->decoder.Text(reply)) return {{}, ended(err)};
  return {std::move(reply), {}};
}

void Client::Close() {
  // The session reads through the descriptor, so it goes before the file closes.
  session_.reset();
  file_.Reset();
}

errorutil::Error ExecuteDuvoCommand(std::string_view op, std::string_view arg) {
  return ExecuteDuvoCommandAt(SocketPath(), op, arg);
}

errorutil::Error ExecuteDuvoCommandAt(const std::string& socketPath, std::string_view op,
                                      std::string_view arg) {
  Client client;
  if (auto err = client.Connect(socketPath)) {
    auto failure = errorutil::Wrap("ExecuteDuvoCommand", err);
    logger::E("{}", failure);
    return failure;
  }
  // "SyncSensor" is called as "APICommand.SyncSensor".
  auto [reply, err] = client.Call(fmt::format("{}.{}", kServiceName, op), arg);
  // A signing key that the agent hands out never reaches a log.
  logger::D("command: {}, response: {}", op, op == kSecretReplyOperation ? "withheld" : reply);
  return err;
}

}  // namespace commandsocket
