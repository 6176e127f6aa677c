#pragma once
// Calling the agent's command socket.

#include "commonUtils/errorutil/error.h"
#include "commonUtils/sysutil/file.h"
#include "qenDuvoAgent/commandsocket/codec.h"
#include "qenDuvoAgent/commandsocket/stream.h"

#include <memory>
#include <string>
#include <string_view>

namespace commandsocket {

// The service name under which the agent's operations are called.
constexpr std::string_view kServiceName = "APICommand";

// The operation whose reply is a secret (a signing key), never written to a log.
constexpr std::string_view kSecretReplyOperation = "RetrieveHMAC";

// The agent's command socket: the IPC directory joined with "_qenDuvoAgent.sock".
std::string SocketPath();

// One connection to a command socket; its calls are made one after another.
class Client {
 public:
  Client() = default;
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Fails with "connect: " and the reason.
  errorutil::Error Connect(const std::string& path);
  // Calls `serviceMethod` ("APICommand.SendBeacon") with `arg` and waits, without a time
  // limit, for the reply text. The error is the server's error text unchanged, "unexpected
  // EOF" when the connection ends before the reply, or the transport's failure.
  errorutil::Result<std::string> Call(std::string_view serviceMethod, std::string_view arg);
  void Close();

 private:
  // What one connection remembers: the definitions sent and received on it.
  struct Session {
    explicit Session(int fd) : source(fd), decoder(source) {}
    SocketSource source;
    Decoder decoder;
    Encoder encoder;
  };

  sysutil::File file_;
  uint64_t seq_ = 0;
  std::unique_ptr<Session> session_;
};

// Calls the agent's operation `op` with `arg` on a connection of its own: no error when the
// operation succeeded. The reply text goes to the debug log only.
errorutil::Error ExecuteDuvoCommand(std::string_view op, std::string_view arg);
// The same call on the socket at `socketPath`.
errorutil::Error ExecuteDuvoCommandAt(const std::string& socketPath, std::string_view op,
                                      std::string_view arg);

}  // namespace commandsocket
