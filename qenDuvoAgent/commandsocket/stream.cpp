#include "qenDuvoAgent/commandsocket/stream.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace commandsocket {

const errorutil::Error ErrPeerClosed("connection closed by peer");

errorutil::Result<size_t> SocketSource::Read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t count = recv(fd_, buffer, size, 0);
    if (count >= 0) return {static_cast<size_t>(count), {}};
    if (errno == ECONNRESET) return {0, {}};
    if (errno != EINTR) return {0, errorutil::Errorf("read", "{}", std::strerror(errno))};
  }
}

errorutil::Error SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return ErrPeerClosed;
      return errorutil::Errorf("write", "{}", std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(count));
  }
  return {};
}

}  // namespace commandsocket
