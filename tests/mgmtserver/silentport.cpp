#include "tests/mgmtserver/silentport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace mgmtserver {
namespace {

// True when a connection to `address` completes within `ms`; the socket is kept in `fds`.
bool Connects(const sockaddr_in& address, int ms, std::vector<int>& fds) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  fds.push_back(fd);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd waiting{fd, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  return poll(&waiting, 1, ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

SilentPort::SilentPort() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  // Connections on the loopback complete at once until the queue is full; the first that
  // does not is left waiting, like every later one.
  for (int attempt = 0; attempt < 8 && !valid_; ++attempt) valid_ = !Connects(address, 300, queued_);
}

SilentPort::~SilentPort() {
  for (const int fd : queued_) close(fd);
  if (listener_ >= 0) close(listener_);
}

}  // namespace mgmtserver
