#include "qenDuvoAgent/commandsocket/server.h"

#include "commonUtils/errorutil/system.h"
#include "logger/logger.h"
#include "qenDuvoAgent/commandsocket/connection.h"
#include "qenDuvoAgent/commandsocket/stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace commandsocket {
namespace {

// After a failed accept (out of descriptors, say) the loop pauses briefly instead of
// spinning on the same failure.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

}  // namespace

Server::~Server() {
  Close();
  CloseListener();
}

errorutil::Error Server::Listen(const std::string& path) {
  const auto [address, invalid] = SocketAddress(path);
  if (invalid) return errorutil::Wrap("listen", invalid);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errorutil::StepError("socket", errno);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
    auto err = errorutil::Errorf("bind", "{}: {}", path, errorutil::SystemErrorText(errno));
    close(fd);
    return err;
  }
  if (listen(fd, SOMAXCONN) < 0) {
    auto err = errorutil::StepError("listen", errno);
    close(fd);
    return err;
  }
  std::lock_guard lock(mutex_);
  listener_ = fd;
  return {};
}

Server::End Server::Serve(const std::function<bool()>& interrupted) {
  int listener = -1;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  for (;;) {
    if (interrupted && interrupted()) {
      logger::I("interrupted, rpc server ended.");
      CloseListener();
      return End::Interrupted;
    }
    logger::I("unix socket listening...");
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int acceptErrno = errno;
      {
        std::lock_guard lock(mutex_);
        if (closing_) return End::Closed;
      }
      if (acceptErrno == EINTR) continue;
      logger::E("connection error: {}", errorutil::StepError("accept", acceptErrno));
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    Reap();
    if (auto refused = peerCheck_ ? peerCheck_(fd) : errorutil::Error()) {
      logger::W("listenCommands: {}", refused);
      close(fd);
      continue;
    }
    logger::I("received rpc message {}", "unix");
    Start(fd);
  }
}

void Server::Start(int fd) {
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  Connection* served = connection.get();
  std::lock_guard lock(mutex_);
  if (closing_) {
    close(fd);
    return;
  }
  try {
    served->task = std::jthread([this, served] {
      ServeConnection(served->fd, services_);
      {
        std::lock_guard fdLock(served->mutex);
        close(served->fd);
        served->fd = -1;
      }
      served->done = true;
    });
  } catch (const std::system_error& err) {
    logger::E("connection error: starting a connection task: {}", err.what());
    close(fd);
    return;
  }
  connections_.push_back(std::move(connection));
}

void Server::Reap() {
  std::lock_guard lock(mutex_);
  connections_.remove_if([](const auto& connection) { return connection->done.load(); });
}

void Server::Close() {
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);  // wakes a waiting accept
    connections.swap(connections_);
  }
  for (auto& connection : connections) {
    std::lock_guard fdLock(connection->mutex);
    if (connection->fd >= 0) shutdown(connection->fd, SHUT_RDWR);
  }
  connections.clear();  // joins every connection task
}

void Server::CloseListener() {
  std::lock_guard lock(mutex_);
  if (listener_ < 0) return;
  if (close(listener_) < 0) logger::E("listenCommands: {}", errorutil::StepError("close", errno));
  listener_ = -1;
}

}  // namespace commandsocket
