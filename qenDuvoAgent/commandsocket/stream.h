#pragma once
// Byte transport over a connected socket descriptor.

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/commandsocket/codec.h"

#include <sys/un.h>

#include <string>
#include <string_view>

namespace commandsocket {

// The address of the socket file at `path`; fails when the path does not fit.
errorutil::Result<sockaddr_un> SocketAddress(const std::string& path);

// Reads a socket for a Decoder; the descriptor stays the caller's. A connection reset by the
// peer reads as the end of the input, like an orderly close. A source that does not wait
// gives ErrWouldBlock when no byte has arrived.
class SocketSource final : public ByteSource {
 public:
  enum class Mode { Wait, NoWait };
  explicit SocketSource(int fd, Mode mode = Mode::Wait) : fd_(fd), mode_(mode) {}
  errorutil::Result<size_t> Read(char* buffer, size_t size) override;

 private:
  int fd_;
  Mode mode_;
};

// Writes all of `data`. A peer that went away gives ErrPeerClosed, never a signal.
errorutil::Error SendAll(int fd, std::string_view data);

extern const errorutil::Error ErrPeerClosed;  // "connection closed by peer"

}  // namespace commandsocket
