/*
 * Opens a socket connection with a non-blocking connect and a poll loop, so that a deadline or a
 * halt of the requests can end the wait. On success the caller owns the descriptor, which is still
 * non-blocking. When connecting fails, the reason goes into errno and, as text, into a string of
 * the calling thread.
 */
#include "commonUtils/httputil/dial.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/httputil/limits.h"
#include "commonUtils/sysutil/file.h"

namespace httputil {
namespace {

std::string AddressText(const sockaddr* address) {
  // For a family inet_ntop does not know, the text stays "?".
  char text[INET6_ADDRSTRLEN] = "?";
  const void* bytes = address->sa_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  inet_ntop(address->sa_family, bytes, text, sizeof text);
  return text;
}

unsigned PortOf(const sockaddr* address) {
  return ntohs(address->sa_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(address)->sin6_port
                                              : reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

}  // namespace

std::string& LastDialError() {
  thread_local std::string text;
  return text;
}

int DialAddress(int family, int type, int protocol, const sockaddr* address, socklen_t length,
                SteadyClock::time_point deadline) {
  sysutil::File connection(socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
  if (!connection) return -1;
  const int fd = connection.Fd();
  int error = connect(fd, address, length) == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int ready = 0;
    // A signal to this thread is no reason to give up early; a halt of the requests is, so the
    // wait looks at it every second.
    bool halted = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      // The lower bound matters because a negative timeout would make poll wait without end. With
      // 2.5 seconds left the slices are about 1000, 1000 and 500 ms; the last equals `left` and
      // ends the loop.
      const auto slice =
          std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0), std::chrono::seconds(1));
      ready = poll(&waiting, 1, static_cast<int>(slice.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0 || slice == left || left.count() <= 0) break;
      if ((halted = RequestsHalted())) break;
    }
    socklen_t size = sizeof error;
    if (halted) {
      error = ECANCELED;
    } else if (ready == 0) {
      error = ETIMEDOUT;
    } else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    connection.Reset();
    LastDialError() = fmt::format("connect to {} port {}: {}", AddressText(address), PortOf(address),
                                  errorutil::SystemErrorText(error));
    // Set last, since closing the socket and formatting the text may change errno.
    errno = error;
    return -1;
  }
  return connection.Release();
}

}  // namespace httputil
