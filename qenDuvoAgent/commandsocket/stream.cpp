/*
 * Builds Unix socket addresses and moves bytes over a descriptor, turning interrupted calls,
 * partial writes and vanished peers into results that callers can handle uniformly.
 */
#include "qenDuvoAgent/commandsocket/stream.h"

#include "commonUtils/errorutil/system.h"

#include <sys/socket.h>

#include <cerrno>

namespace commandsocket {

const errorutil::Error ErrPeerClosed("connection closed by peer");

errorutil::Result<sockaddr_un> SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, which keeps one byte for the terminating zero left by the
  // initialisation above.
  if (path.size() >= sizeof(address.sun_path)) {
    return {{}, errorutil::Errorf("socket path too long", "{}", path)};
  }
  path.copy(address.sun_path, path.size());
  return {address, {}};
}

errorutil::Result<size_t> SocketSource::Read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t count = recv(fd_, buffer, size, mode_ == Mode::NoWait ? MSG_DONTWAIT : 0);
    // May be fewer bytes than asked for; 0 means the end of the input.
    if (count >= 0) return {static_cast<size_t>(count), {}};
    if (errno == ECONNRESET) return {0, {}};
    if (errno == EAGAIN) return {0, ErrWouldBlock};
    if (errno != EINTR) return {0, errorutil::StepError("read", errno)};
  }
}

errorutil::Error SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return ErrPeerClosed;
      return errorutil::StepError("write", errno);
    }
    // send may accept only part: after 3 of 10 bytes, the loop continues with the other 7.
    data.remove_prefix(static_cast<size_t>(count));
  }
  return {};
}

}  // namespace commandsocket
